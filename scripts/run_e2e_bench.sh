#!/usr/bin/env bash
# Builds (Release) and runs the end-to-end receiver benchmark: a camera process sends a protected
# video stream with loss over loopback at rising rates to the library and to a plain recvmmsg
# loop; prints one table row per run and a summary. Arguments go to bench_e2e (see its usage),
# e.g. --rates 25,50,100,200,400 --seconds 3. BUILD_DIR picks the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
BUILD_DIR=${BUILD_DIR:-build-e2e}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target bench_e2e
echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), nproc $(nproc), uptime:$(uptime)"
bench=$BUILD_DIR/perf-tools/bench_e2e
# A private network namespace keeps the fixed-rate traffic off the shared loopback when allowed.
if unshare -n true 2>/dev/null; then
  unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$bench" "$@"
else
  "$bench" "$@"
fi
echo "# after the run: uptime:$(uptime)"
