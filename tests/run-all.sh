#!/usr/bin/env bash
# Builds and runs every test: the release build's suites (libraries, tools,
# constant time under memcheck, interop vectors, install checks), the same
# suites under AddressSanitizer and UndefinedBehaviorSanitizer, libvorn's and
# the thread suites under ThreadSanitizer, and a bounded run of the
# differential fuzzer. Installs missing Debian packages first when
# run as root.
#
#   tests/run-all.sh            everything (a few minutes)
#   VORN_FUZZ_SECONDS=600 tests/run-all.sh     a longer fuzzing run
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ pkg-config libgtest-dev libbenchmark-dev
          libssl-dev openssl clang libclang-rt-14-dev valgrind nlohmann-json3-dev
          python3-dev pybind11-dev python3-pybind11 python3-pytest
          python3-hypothesis python3-numpy python3-dask python3-distributed
          python3-pandas python3-fsspec)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages: ${missing[*]} (apt-get install them, or run as root)" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

step() { printf '\n=== %s\n' "$*"; }

step "release build and tests"
cmake --workflow --preset test

step "AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --workflow --preset sanitize

step "libvorn and the thread tests under ThreadSanitizer"
cmake --workflow --preset tsan

step "differential fuzzer, bounded run"
cmake --preset fuzz -DVORN_FUZZ_SECONDS="${VORN_FUZZ_SECONDS:-60}" >/dev/null
# clang builds this one: its warnings are checked here, as nothing else sees
# them (assembling the generated kernels once gave dozens).
cmake --build --preset fuzz 2>&1 | tee build-fuzz/build.log
if grep -q 'argument unused during compilation' build-fuzz/build.log; then
  echo "the fuzz build warns about unused arguments: see build-fuzz/build.log" >&2
  exit 1
fi
ctest --preset fuzz

step "all tests passed"
