#!/usr/bin/env bash
# Builds the benchmarks' tree and measures vorn.dask, the figures of the
# README's section "Beyond one machine", on this machine:
#
#   bench/dask.sh            python3 -m vorn.dask manifest --workers 2 against
#                            vornsum -j2 (64 files of 16 MiB, 16,384 of 4 KiB,
#                            in the page cache), the same on a running
#                            cluster, digest_column on 1 worker against 2
#   bench/dask.sh --quick    3 rounds instead of 9
#
# Results go to build-bench/results/dask.txt. The files are made in a
# temporary directory ($TMPDIR or /tmp) and removed at the end; with
# VORN_BENCH_DASK_DIR they are made there, once, and kept for the next run.
# Needs Debian's python3-dask, python3-distributed, python3-pandas and
# python3-fsspec (tests/run-all.sh installs them). Run it on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=()
for arg in "$@"; do
  case $arg in
    --quick) quick=(--quick) ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *)
      echo "bench/dask.sh: unknown option '$arg' (--help: more)" >&2
      exit 2 ;;
  esac
done

cmake --preset bench >/dev/null
cmake --build --preset bench
site=$(sed -n 's/^VORN_PYTHON_BUILD_DIR:INTERNAL=//p' build-bench/CMakeCache.txt)
if [[ -z $site || ! -d $site/vorn ]]; then
  echo "bench/dask.sh: the Python package is not built in build-bench" >&2
  exit 1
fi
mkdir -p build-bench/results
dir=()
[[ -n ${VORN_BENCH_DASK_DIR:-} ]] && dir=(--dir "$VORN_BENCH_DASK_DIR")
# Debian's interpreter, which has Dask; the package and vornsum of this tree.
env --unset=LD_LIBRARY_PATH PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 bench/dask_bench.py --vornsum build-bench/bin/vornsum \
  "${quick[@]}" "${dir[@]}" | tee build-bench/results/dask.txt
