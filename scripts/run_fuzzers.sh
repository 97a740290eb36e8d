#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs each for N seconds (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DTAMOR_FUZZ=ON -DTAMOR_BUILD_TESTS=OFF \
  -DTAMOR_BUILD_BENCHMARKS=OFF -DTAMOR_SANITIZE=address,undefined >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz_targets
for exe in build-fuzz/fuzz/*/fuzz_*; do
  [[ -x $exe && -f $exe ]] || continue
  name=$(basename "$exe")
  corpus=fuzz/corpus/$name
  work=$(mktemp -d)
  [[ -d $corpus ]] && cp -r "$corpus"/. "$work"/
  echo "-- $name for ${SECONDS_EACH}s"
  "$exe" -max_total_time="$SECONDS_EACH" -print_final_stats=1 "$work" 2>&1 | tail -3
  rm -rf "$work"
done
