#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs each for N seconds (default 60),
# as many at a time as there are CPUs; each target's summary is printed when it ends.
# Usage: run_fuzzers.sh [--build-only | --run-only] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=1 runs=1
case ${1:-} in
  --build-only) runs=0; shift ;;
  --run-only) build=0; shift ;;
esac
SECONDS_EACH=${1:-60}
JOBS=$(nproc)
# Optimisation of the build; CI's short runs take a quicker build (TAMOR_FUZZ_BUILD_FLAGS).
BUILD_FLAGS=${TAMOR_FUZZ_BUILD_FLAGS:--O2 -g -DNDEBUG}
if ((build)); then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
    -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$BUILD_FLAGS" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$BUILD_FLAGS" -DTAMOR_FUZZ=ON -DTAMOR_BUILD_TESTS=OFF \
    -DTAMOR_BUILD_BENCHMARKS=OFF -DTAMOR_SANITIZE=address,undefined -DTAMOR_WERROR=ON >/dev/null
  cmake --build build-fuzz -j "$JOBS" --target fuzz_targets
fi
((runs)) || exit 0

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
run_target() { # exe: one bounded run on a copy of its corpus; its exit status is the run's
  local exe=$1 name work status=0
  name=$(basename "$exe")
  work=$(mktemp -d -p "$out")
  [[ -d fuzz/corpus/$name ]] && cp -r "fuzz/corpus/$name"/. "$work"/
  "$exe" -max_total_time="$SECONDS_EACH" -print_final_stats=1 "$work" >"$out/$name.log" 2>&1 ||
    status=$?
  echo "-- $name for ${SECONDS_EACH}s (exit $status)"
  tail -3 "$out/$name.log"
  rm -rf "$work"
  return "$status"
}
failed=0
running=0
for exe in build-fuzz/fuzz/*/fuzz_*; do
  [[ -x $exe && -f $exe ]] || continue
  if ((running >= JOBS)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_target "$exe" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
