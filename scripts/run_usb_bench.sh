#!/usr/bin/env bash
# Builds and runs the USB transaction benchmark (optimised, no sanitizers): a 64 MiB object read
# through the PTP transaction layer over the stand-in libusb against one plain bulk transfer of the
# same bytes through the same stand-in and a bare memcpy, all in one run. Prints the ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
REPS=${1:-5}
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMOR_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j4 --target bench_ptp_usb
out=$(mktemp)
build-bench/bench/ptp_usb/bench_ptp_usb --benchmark_filter=64MiB --benchmark_repetitions="$REPS" \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
t = runs["BM_TransactionRead64MiB"]["real_time"]
p = runs["BM_PlainBulkRead64MiB"]["real_time"]
m = runs["BM_Memcpy64MiB"]["real_time"]
print(f"median ms: transaction {t:.2f}, plain bulk transfer {p:.2f}, memcpy {m:.2f}")
print(f"transaction / plain bulk transfer = {t / p:.3f}")
print(f"transaction / memcpy = {t / m:.3f}")
PY
rm -f "$out"
