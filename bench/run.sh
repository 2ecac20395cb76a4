#!/usr/bin/env bash
# Builds the benchmarks and measures everything the README's Performance
# section shows, on this machine:
#
#   bench/run.sh                    vorn-bench (table, CSV, chart), the kernel
#                                   micro-benchmarks, vorn-batch-bench (many
#                                   messages at once), vornsum against the
#                                   usual tools
#   bench/run.sh --quick            fewer samples, a 256 MiB file
#   bench/run.sh --update-results   write the committed bench/results/
#
# Results go to build-bench/results/ (the chart, the CSV, the tables as
# text); only --update-results replaces the committed ones in bench/results/.
# The files the tools hash are made in a temporary directory ($TMPDIR or
# /tmp) and removed when the script ends, however it ends; files named by
# VORN_BENCH_FILE or VORN_BENCH_MANY_DIR are the caller's and are kept (and
# made there when missing, for the next run).
# Installs gnuplot, b3sum and hyperfine when they are missing (as root).
# Run it on a quiet machine: other work on the processors shows as noise.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: bench/run.sh [--quick] [--update-results]"
  echo
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
}
quick=0
out=build-bench/results
for arg in "$@"; do
  case $arg in
    --quick) quick=1 ;;
    --update-results) out=bench/results ;;
    -h | --help) usage; exit 0 ;;
    *)
      echo "bench/run.sh: unknown option '$arg'" >&2
      echo "usage: bench/run.sh [--quick] [--update-results] (--help: more)" >&2
      exit 2 ;;
  esac
done

need=()
command -v gnuplot >/dev/null || need+=(gnuplot-nox)
command -v b3sum >/dev/null || need+=(b3sum)
command -v hyperfine >/dev/null || need+=(hyperfine)
if ((${#need[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    echo "installing: ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
  else
    echo "missing: ${need[*]} (apt-get install them, or run as root)" >&2
  fi
fi

cmake --preset bench >/dev/null
cmake --build --preset bench

mkdir -p "$out"
# Everything the script makes for the tools to hash, removed on the way out.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorn-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# The last processor: the first is where interrupts and most other work land.
cpu=$(($(nproc) - 1))
quickflag=()
((quick)) && quickflag=(--quick)

echo "=== vorn-bench"
build-bench/bin/vorn-bench --cpu "$cpu" "${quickflag[@]}" \
  --csv "$out/vorn-bench.csv" --plot "$out/cycles-per-byte.png" |
  tee "$out/vorn-bench.txt"

echo "=== kernels"
reps=5
((quick)) && reps=2
build-bench/bin/vorn-kernel-bench --cpu="$cpu" --benchmark_repetitions=$reps \
  --benchmark_min_time=0.2 \
  --benchmark_report_aggregates_only=true |
  tee "$out/kernels.txt"

echo "=== many messages at once: vorn_hash_many on the eight-lane kernels"
build-bench/bin/vorn-batch-bench --cpu "$cpu" "${quickflag[@]}" \
  --csv "$out/batch.csv" | tee "$out/batch.txt"

echo "=== vornsum and the usual checksum tools, whole processes"
vornsum=build-bench/bin/vornsum
if [[ ! -x $vornsum ]]; then
  echo "vornsum is not built in this tree; skipped"
  exit 0
fi
size_mib=1024
((quick)) && size_mib=256
file=${VORN_BENCH_FILE:-$scratch/${size_mib}MiB.bin}
if [[ ! -f $file ]]; then
  echo "writing $size_mib MiB of random bytes to $file"
  head -c $((size_mib << 20)) /dev/urandom >"$file"
fi
cat "$file" >/dev/null  # into the page cache: the tools are timed, not the disk
# One processor each (b3sum too: its default spreads over all of them, shown
# apart), so that every tool is timed as one thread on the same core.
tools=("$vornsum $file" "sha512sum $file" "openssl dgst -sha3-512 $file")
command -v b3sum >/dev/null && tools+=("b3sum --num-threads 1 $file")
if command -v hyperfine >/dev/null; then
  extra=()
  command -v b3sum >/dev/null && extra+=("b3sum $file")
  hyperfine --warmup 1 --runs 5 -N --export-markdown "$out/tools.md" \
    "${tools[@]/#/taskset -c $cpu }" "${extra[@]}" | tee "$out/tools.txt"
else
  for t in "${tools[@]}"; do
    echo "$t"
    for _ in 1 2 3; do /usr/bin/time -f "  %e s" taskset -c "$cpu" $t >/dev/null; done
  done | tee "$out/tools.txt"
fi

echo "=== many files: vornsum -j1 against sha512sum and b3sum, in turns"
# 64 files of 16 MiB in the page cache, hashed by one thread each way:
# vornsum takes them through libvorn's multi-buffer manager and its lanes.
# The tools run in alternating rounds on the same processor; medians of the
# wall, user and system times, and the ratios of the wall times.
count=64 each_mib=16 rounds=9
((quick)) && each_mib=4 rounds=5
dir=${VORN_BENCH_MANY_DIR:-$scratch/many-${each_mib}MiB}
mkdir -p "$dir"
many=()
for ((i = 0; i < count; i++)); do
  f=$dir/file$i
  [[ -f $f ]] || head -c $((each_mib << 20)) /dev/urandom >"$f"
  many+=("$f")
done
cat "${many[@]}" >/dev/null
{
  contenders=("$vornsum -j1" "$vornsum -j1 -w 1536" "sha512sum")
  command -v b3sum >/dev/null && contenders+=("b3sum --num-threads 1")
  declare -A real=() user=() sys=()
  TIMEFORMAT='%3R %3U %3S'
  for ((r = 0; r < rounds; r++)); do
    for c in "${contenders[@]}"; do
      # bash's time writes to the shell's standard error: the tool's own
      # goes to a file, shown if the tool fails (which ends the script).
      { time taskset -c "$cpu" $c "${many[@]}" >/dev/null 2>"$scratch/stderr" ||
          { cat "$scratch/stderr" >&2; exit 1; }; } 2>"$scratch/time"
      read -r t u k <"$scratch/time"
      real[$c]+="$t " user[$c]+="$u " sys[$c]+="$k "
    done
  done
  median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
  printf '%d files of %d MiB, %d rounds, medians:\n' "$count" "$each_mib" "$rounds"
  printf '  %-34s %8s %8s %8s %8s\n' command "wall [s]" "user [s]" "sys [s]" "MiB/s"
  sha=$(median <<<"${real[sha512sum]}")
  for c in "${contenders[@]}"; do
    t=$(median <<<"${real[$c]}")
    awk -v c="${c#"$vornsum"}" -v t="$t" -v u="$(median <<<"${user[$c]}")" \
      -v k="$(median <<<"${sys[$c]}")" -v mib=$((count * each_mib)) -v sha="$sha" \
      'BEGIN { if (c ~ /^ /) c = "vornsum" c
               printf "  %-34s %8.3f %8.3f %8.3f %8.0f  (%.2fx sha512sum)\n",
                      c, t, u, k, mib / t, sha / t }'
  done
} | tee "$out/many-files.txt"
echo "results in $out/"
