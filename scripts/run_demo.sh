#!/usr/bin/env bash
# Builds everything and runs the demos: the stream receiver against a simulated camera, then
# the adaptor plug-ins, each loaded by a host program over its simulated cameras.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1" >/dev/null
cmake --build build -j "$(nproc)"
echo "== stream receiver (recording a trace)"
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$root/build/demo/tamor_demo" --trace "$@")
echo
echo "== the receiver's trace turned into reports"
trace=$(ls -t "$work"/tamorlib_trace_*.dat | head -n 1)
if ! build/demo/trace_report/trace_report "$trace" "$work/reports" >"$work/trace_report.log" 2>&1; then
  cat "$work/trace_report.log"
  exit 1
fi
bash scripts/trace_summary.sh "$work/reports"
echo
echo "== USB adaptor"
build/demo/usb/usb_adaptor_demo
echo
echo "== IP adaptor (in a network namespace of its own)"
build/demo/ip/tamor_ip_demo
