#!/usr/bin/env bash
# Builds (Release) and runs the trace-analysis benchmark: synthetic traces of 1 M and 5 M records
# are read, analysed and reported, each in a process of its own; prints each run's result line
# and the 5 M / 1 M time ratio (5.0 is linear). Not part of CI. BUILD_DIR picks the build folder,
# JOBS the build's parallelism, COUNTS the record counts (first one is the baseline).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
BUILD_DIR=${BUILD_DIR:-build-trace-bench}
COUNTS=${COUNTS:-"1000000 5000000"}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-3}" --target bench_trace_analysis
bench=$BUILD_DIR/bench/trace_analysis/bench_trace_analysis
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), nproc $(nproc), uptime:$(uptime)"
declare -A total
for n in $COUNTS; do
  "$bench" make "$n" "$work/trace.dat"
  line=$("$bench" run "$work/trace.dat" "$work" | tr '\r' '\n' | grep '^result')
  echo "$line"
  total[$n]=$(sed -E 's/.*total_s=([0-9.]+).*/\1/' <<<"$line")
  rm -f "$work/trace.dat"
done
read -r base rest <<<"$COUNTS"
for n in $rest; do
  awk -v b="${total[$base]}" -v t="${total[$n]}" -v bn="$base" -v n="$n" \
    'BEGIN { printf "time ratio %d / %d records: %.2f (linear: %.2f)\n", n, bn, t / b, n / bn }'
done
echo "# after the run: uptime:$(uptime)"
