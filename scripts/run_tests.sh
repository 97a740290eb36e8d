#!/usr/bin/env bash
# Builds and runs every test under AddressSanitizer + UndefinedBehaviorSanitizer, then the
# concurrency tests under ThreadSanitizer, then each fuzz target for a short bounded time. The
# plain optimised build is the demo's (scripts/run_demo.sh); `ctest` in build/ runs the same
# tests there. Set TAMOR_PLAIN_TESTS=1 to build and run them here first as well.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
JOBS=$(nproc)

# Each stage's wall time, so a slow one shows in the log.
stage_start=$SECONDS
stage_done() {
  echo "-- $1: $((SECONDS - stage_start)) s"
  stage_start=$SECONDS
}

# The project's own code builds with warnings as errors; installed libraries are not compiled here.
run_suite() { # name, build-dir, target, cmake options..., -- ctest options...
  local name=$1 dir=$2 target=$3; shift 3
  local cmake_opts=() ctest_opts=()
  while (($#)) && [[ $1 != -- ]]; do cmake_opts+=("$1"); shift; done
  (($#)) && shift
  ctest_opts=("$@")
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1" -DTAMOR_WERROR=ON "${cmake_opts[@]}" >/dev/null
  cmake --build "$dir" -j "$JOBS" --target "$target"
  stage_done "$name build"
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" "${ctest_opts[@]}")
  stage_done "$name tests"
}

# Sanitizer builds compile at -O1: quicker to build, still fast enough to run the suite.
SAN_FLAGS=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1")

if [[ ${TAMOR_PLAIN_TESTS:-0} == 1 ]]; then
  echo "== plain build"
  run_suite plain build all
fi
# The benchmarks are built here only to be compiled with the rest; they are run by their scripts.
echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite asan build-asan all -DTAMOR_SANITIZE=address,undefined -DTAMOR_BUILD_BENCHMARKS=ON "${SAN_FLAGS[@]}"
echo "== ThreadSanitizer (concurrency tests)"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_suite tsan build-tsan concurrency_tests -DTAMOR_SANITIZE=thread -DTAMOR_BUILD_BENCHMARKS=OFF \
  "${SAN_FLAGS[@]}" -- -L concurrency
if [[ -d fuzz ]]; then
  echo "== fuzz targets (short bounded runs)"
  bash scripts/run_fuzzers.sh "${TAMOR_FUZZ_SECONDS:-10}"
  stage_done "fuzz build and runs"
fi
echo "all tests passed"
