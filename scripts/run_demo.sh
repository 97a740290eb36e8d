#!/usr/bin/env bash
# Builds everything and runs the demos: the stream receiver against a simulated camera, then
# the adaptor plug-ins, each loaded by a host program over its simulated cameras.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1" >/dev/null
cmake --build build -j "$(nproc)"
echo "== stream receiver"
build/demo/tamor_demo "$@"
echo
echo "== USB adaptor"
build/demo/usb/usb_adaptor_demo
echo
echo "== IP adaptor (in a network namespace of its own)"
build/demo/ip/tamor_ip_demo
