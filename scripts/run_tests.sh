#!/usr/bin/env bash
# Builds and runs every test under AddressSanitizer + UndefinedBehaviorSanitizer, then the
# concurrency tests under ThreadSanitizer, then each fuzz target for a short bounded time; beside
# them, everything is compiled as the README's build does, with warnings as errors. The
# plain optimised build is the demo's (scripts/run_demo.sh); `ctest` in build/ runs the same
# tests there. Set TAMOR_PLAIN_TESTS=1 to build and run them here first as well.
# The ThreadSanitizer build goes on beside the AddressSanitizer tests, and the fuzz build beside
# the ThreadSanitizer tests, at a lower priority: the tests wait on sockets and threads much of
# the time, and the builds take what CPU they leave.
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
build_suite() { # build-dir, target, cmake options...
  local dir=$1 target=$2; shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1" -DTAMOR_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS" --target "$target"
}
test_suite() { # build-dir, ctest options...
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" "$@")
}

# Sanitizer builds compile the code under test at -O1 (quicker to build, still fast enough to run
# the suite) and the test code at -O0, which halves the tests' compile time; lld links them.
LLD=-fuse-ld=lld
SAN_FLAGS=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1"
  -DTAMOR_TEST_CODE_FLAGS=-O0 -DCMAKE_EXE_LINKER_FLAGS=$LLD -DCMAKE_SHARED_LINKER_FLAGS=$LLD
  -DCMAKE_MODULE_LINKER_FLAGS=$LLD)

if [[ ${TAMOR_PLAIN_TESTS:-0} == 1 ]]; then
  echo "== plain build"
  build_suite build all
  stage_done "plain build"
  test_suite build
  stage_done "plain tests"
fi

# The benchmarks are compiled by the warnings build below and run by their scripts.
echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
build_suite build-asan all -DTAMOR_SANITIZE=address,undefined -DTAMOR_BUILD_BENCHMARKS=OFF "${SAN_FLAGS[@]}"
stage_done "asan build"

# The later builds run at a lower priority beside the tests, which wait on sockets and threads
# much of the time: the TSan build beside the ASan tests, the fuzz build beside the TSan tests.
later() { # niceness, log, command...: in the background
  local niceness=$1 log=$2
  shift 2
  (
    renice -n "$niceness" "$BASHPID" >/dev/null
    "$@"
  ) >"$log" 2>&1 &
}
finish() { # pid, log: waits for a build started by later; its log when it failed
  if ! wait "$1"; then
    cat "$2"
    exit 1
  fi
  tail -n 2 "$2"
}
tsan_log=$(mktemp)
fuzz_log=$(mktemp)
warn_log=$(mktemp)
trap 'rm -f "$tsan_log" "$fuzz_log" "$warn_log"' EXIT

# The README's own build (-O2, NDEBUG) sees warnings the sanitizer builds' -O1 and -O0 do not:
# everything, benchmarks included, is compiled that way with warnings as errors. Debug information
# changes no warning, so it is left out; lld links it. It yields to the TSan build, which the
# next stage waits for.
later 15 "$warn_log" build_suite build-warn all -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_EXE_LINKER_FLAGS=$LLD \
  -DCMAKE_SHARED_LINKER_FLAGS=$LLD -DCMAKE_MODULE_LINKER_FLAGS=$LLD
warn_build=$!

later 10 "$tsan_log" build_suite build-tsan concurrency_tests -DTAMOR_SANITIZE=thread \
  -DTAMOR_BUILD_BENCHMARKS=OFF "${SAN_FLAGS[@]}"
tsan_build=$!
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  test_suite build-asan || { kill "$tsan_build" "$warn_build" 2>/dev/null; exit 1; }
stage_done "asan tests (tsan build beside them)"
finish "$tsan_build" "$tsan_log"
stage_done "rest of the tsan build"

fuzz_build=
if [[ -d fuzz ]]; then
  later 10 "$fuzz_log" env TAMOR_FUZZ_BUILD_FLAGS="-O1 -g1" bash scripts/run_fuzzers.sh --build-only
  fuzz_build=$!
fi
echo "== ThreadSanitizer (concurrency tests)"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 test_suite build-tsan -L concurrency ||
  { kill "$warn_build" $fuzz_build 2>/dev/null; exit 1; }
stage_done "tsan tests (fuzz build beside them)"
finish "$warn_build" "$warn_log"
stage_done "rest of the warnings build"
if [[ -n $fuzz_build ]]; then
  finish "$fuzz_build" "$fuzz_log"
  stage_done "rest of the fuzz build"
fi
if [[ -d fuzz ]]; then
  echo "== fuzz targets (short bounded runs)"
  bash scripts/run_fuzzers.sh --run-only "${TAMOR_FUZZ_SECONDS:-10}"
  stage_done "fuzz runs"
fi
echo "all tests passed"
