#!/usr/bin/env bash
# One enumeration of the IP plug-in over 40 simulated network cameras, for each of two kinds of
# description servers, with this tree's plug-in and with a baseline commit's (not part of CI):
#   keep-alive    40 servers answer in full and keep the connection open
#   silent-first  32 silent servers answer SSDP before 8 that answer
#   flood         1,300 answers from addresses of their own, silent but for 2 cameras, the
#                 enumeration in a host process at a descriptor limit of 1,024 (search time 15 s)
#   flood-threads 600 answers, silent but for 2 cameras, at a limit of 150 threads (search 8 s)
# Prints the cameras listed and the time EnumCameraObjects took (search time 2 s), for flood also
# the host process's threads and descriptors before the call and at their peak and the failures
# of the host's own file opens during the call. Each run is in a network namespace of its own;
# the baseline's plug-in is built from `git archive`.
#   BASE_REF   baseline commit (default 047a886); BUILD_DIR this tree's build folder
#   SCENARIOS  the scenarios to run (default "keep-alive silent-first flood flood-threads")
set -euo pipefail
cd "$(dirname "$0")/.."
BASE_REF=${BASE_REF:-047a886}
BUILD_DIR=${BUILD_DIR:-build-bench}
NETNS='ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo && exec "$0" "$@"'

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j 4 --target ip_enumeration_bench ip_enumeration_probe Ov_PTP_IP

base_src=$(mktemp -d)
chmod 755 "$base_src"  # the thread-limited host process runs as an unprivileged user
trap 'rm -rf "$base_src"' EXIT
git archive "$BASE_REF" | tar -x -C "$base_src"
cmake -S "$base_src" -B "$base_src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTAMOR_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$base_src/build" -j 4 --target Ov_PTP_IP >/dev/null

echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), nproc $(nproc), load:$(cut -d' ' -f1-3 /proc/loadavg)"
for scenario in ${SCENARIOS:-keep-alive silent-first flood flood-threads}; do
  for side in "before $base_src/build/adaptors/libOv_PTP_IP.so" \
              "after $BUILD_DIR/adaptors/libOv_PTP_IP.so"; do
    set -- $side
    printf '%s (%s): ' "$1" "$([[ $1 == before ]] && git rev-parse --short "$BASE_REF" ||
      git rev-parse --short HEAD)"
    # Bounded: the search, one enumeration's deadline and room for the start and the shutdown.
    probe=$BUILD_DIR/tests/ptp_ip_adaptor/ip_enumeration_probe
    if [[ $scenario == flood ]]; then
      args=(flood 15 "$probe")
    elif [[ $scenario == flood-threads ]]; then
      args=(flood-threads 8 "$probe")
    else
      args=("$scenario" 2)
    fi
    timeout --kill-after=10 200 unshare -n sh -c "$NETNS" \
      "$BUILD_DIR/perf-tools/ip_enumeration_bench" "$2" "${args[@]}"
  done
done
