#!/usr/bin/env bash
# Builds the benchmarks (optimised, no sanitizers) and runs each one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMOR_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)"
for exe in $(find build-bench/bench -maxdepth 2 -type f -executable | sort); do
  echo "== $(basename "$exe")"
  "$exe" "$@"
done
