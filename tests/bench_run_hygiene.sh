#!/usr/bin/env bash
# bench/run.sh --quick leaves the committed results and the temporary
# directory as it found them. It runs on a copy of the script, with the
# build, the benchmark programs and the timed tools replaced by stubs that
# only write the files they are asked for, and `head` writing 4 KiB instead
# of the hundreds of MiB the tools would hash: what is checked is where the
# script writes and what it leaves behind, not any timing.
#
#   bench_run_hygiene.sh <source dir> <scratch dir>
set -euo pipefail
source_dir=$1 scratch=$2

rm -rf "$scratch"
mkdir -p "$scratch/tree/bench" "$scratch/stubs" "$scratch/tmp"
tree=$scratch/tree stubs=$scratch/stubs
cp "$source_dir/bench/run.sh" "$tree/bench/"
cp -r "$source_dir/bench/results" "$tree/bench/"
cp -r "$tree/bench/results" "$scratch/committed"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A program that writes the files named after --csv, --plot and
# --export-markdown, prints a line, and fails when STUB_FAIL names it.
stub() {
  cat >"$1" <<'END'
#!/usr/bin/env bash
[[ ${STUB_FAIL:-} == "$(basename "$0")" ]] && exit 1
while (($#)); do
  case $1 in
    --csv | --plot | --export-markdown) echo stub >"$2"; shift ;;
  esac
  shift
done
echo "stub $(basename "$0")"
END
  chmod +x "$1"
}
for tool in cmake sha512sum b3sum openssl hyperfine gnuplot; do
  stub "$stubs/$tool"
done
mkdir -p "$tree/build-bench/bin"
for program in vorn-bench vorn-kernel-bench vorn-batch-bench vornsum; do
  stub "$tree/build-bench/bin/$program"
done
printf '#!/bin/sh\nshift 2\nexec "$@"\n' >"$stubs/taskset"
printf '#!/bin/sh\nexec /usr/bin/head -c 4096 /dev/urandom\n' >"$stubs/head"
chmod +x "$stubs/taskset" "$stubs/head"

run() {
  env -u VORN_BENCH_FILE -u VORN_BENCH_MANY_DIR PATH="$stubs:$PATH" \
    TMPDIR="$scratch/tmp" "$tree/bench/run.sh" "$@" >"$scratch/log" 2>&1
}
tmp_empty() {
  [[ -z $(ls -A "$scratch/tmp") ]] ||
    fail "run.sh $1 left in the temporary directory: $(ls -A "$scratch/tmp")"
}

# --quick: results in the build tree, bench/results untouched, nothing left
# in the temporary directory.
run --quick || fail "run.sh --quick failed: $(cat "$scratch/log")"
diff -r "$scratch/committed" "$tree/bench/results" >/dev/null ||
  fail "run.sh --quick changed the committed bench/results/"
for made in vorn-bench.csv cycles-per-byte.png vorn-bench.txt kernels.txt \
  batch.csv batch.txt tools.md tools.txt many-files.txt; do
  [[ -f $tree/build-bench/results/$made ]] ||
    fail "run.sh --quick wrote no build-bench/results/$made"
done
tmp_empty --quick

# A run that fails midway cleans up too.
STUB_FAIL=sha512sum run --quick && fail "a failing tool did not fail run.sh"
tmp_empty "that failed midway"
diff -r "$scratch/committed" "$tree/bench/results" >/dev/null ||
  fail "a failed run changed the committed bench/results/"

# --update-results is the one way to replace the committed results.
run --quick --update-results || fail "run.sh --update-results failed"
grep -q stub "$tree/bench/results/vorn-bench.csv" ||
  fail "run.sh --update-results left bench/results/ as it was"
tmp_empty --update-results

# A file the caller names is the caller's: made when missing, then kept.
VORN_BENCH_FILE=$scratch/mine.bin PATH="$stubs:$PATH" TMPDIR="$scratch/tmp" \
  "$tree/bench/run.sh" --quick >"$scratch/log" 2>&1 || fail "run.sh failed"
[[ -f $scratch/mine.bin ]] || fail "run.sh removed the file VORN_BENCH_FILE names"

# Options it does not know are refused before anything is built.
run --quik && fail "run.sh accepted --quik"
grep -q "unknown option '--quik'" "$scratch/log" || fail "no message for --quik"
echo "bench/run.sh: results where they belong, nothing left behind"
