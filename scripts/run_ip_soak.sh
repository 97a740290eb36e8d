#!/usr/bin/env bash
# Soak of the IP adaptor (not part of CI): connect, operate, cancel and release cycles against
# the simulated camera with injected closes and silence, first under ThreadSanitizer, then under
# AddressSanitizer with LeakSanitizer, each in a network namespace of its own.
#   scripts/run_ip_soak.sh [SECONDS per build, default 120]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_RUN=${1:-120}
SAN_FLAGS=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1")
NETNS='ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo && exec "$0" "$1"'

soak() { # build dir, sanitizer
  local dir=$1 sanitizer=$2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMOR_SANITIZE="$sanitizer" \
    -DTAMOR_BUILD_BENCHMARKS=OFF "${SAN_FLAGS[@]}" >/dev/null
  cmake --build "$dir" -j 4 --target ip_adaptor_soak Ov_PTP_IP
  # Bounded: the run itself plus room for the last cycle and the shutdown.
  timeout --kill-after=10 $((SECONDS_PER_RUN + 120)) \
    unshare -n sh -c "$NETNS" "$dir/tests/ptp_ip_adaptor/ip_adaptor_soak" "$SECONDS_PER_RUN"
}

echo "== IP adaptor soak under ThreadSanitizer (${SECONDS_PER_RUN} s)"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 soak build-tsan thread
echo "== IP adaptor soak under AddressSanitizer + LeakSanitizer (${SECONDS_PER_RUN} s)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  soak build-asan address,undefined
echo "IP adaptor soak passed"
