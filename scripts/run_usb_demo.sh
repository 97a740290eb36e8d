#!/usr/bin/env bash
# Builds the USB adaptor and runs a host session with it over a simulated camera on the
# stand-in libusb.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j4 --target usb_adaptor_demo
LD_LIBRARY_PATH="$PWD/build/fake_libusb${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  exec build/testpeers/usb_demo/usb_adaptor_demo "$@"
