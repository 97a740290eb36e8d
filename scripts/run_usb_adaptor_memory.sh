#!/usr/bin/env bash
# Builds (Release) and runs the peak-memory measurement of a captured-image transfer through the
# USB adaptor plug-in over a simulated camera: the peak growth of the resident set during
# GetImage and GetImageAndInfo, in copies of the image, against one plain copy measured the same
# way. The first argument is the image size in MiB (default 64). BUILD_DIR picks the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-release}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j 4 --target usb_capture_memory
echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), nproc $(nproc)"
LD_LIBRARY_PATH="$BUILD_DIR/fake_libusb" "$BUILD_DIR/bench/ptp_usb_adaptor/usb_capture_memory" "${1:-64}"
