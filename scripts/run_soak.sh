#!/usr/bin/env bash
# Builds the soak test (tests/soak/) under ThreadSanitizer and under AddressSanitizer with
# LeakSanitizer and UBSan, and runs it in each for SOAK_SECONDS (default 60): start/stop/switch
# cycles, settings reloads and traces while a lossy stream runs. Fails on any sanitizer report,
# leak, unexpected result code or a call stuck for 30 s. SOAK_BUILD_PREFIX names the build
# folders (<prefix>-tsan, <prefix>-asan).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
export SOAK_SECONDS=${SOAK_SECONDS:-60}
PREFIX=${SOAK_BUILD_PREFIX:-build-soak}
JOBS=$(nproc)

run_soak() { # build-dir, sanitizers
  local dir=$1 sanitize=$2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DTAMOR_SANITIZE="$sanitize" -DTAMOR_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$dir" -j "$JOBS" --target soak_test
  local log=$dir/soak.log
  if (cd "$dir" && ctest -L soak --output-on-failure -V) >"$log" 2>&1; then
    grep -E 'soak:|\[ +(OK|SKIPPED) +\]' "$log"
  else
    tail -n 200 "$log"
    echo "soak failed in $dir (full output: $log)"
    return 1
  fi
}

echo "== soak under ThreadSanitizer for ${SOAK_SECONDS} s"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_soak "$PREFIX-tsan" thread
echo "== soak under AddressSanitizer + LeakSanitizer + UBSan for ${SOAK_SECONDS} s"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_soak "$PREFIX-asan" address,undefined
echo "soak passed"
