#!/usr/bin/env bash
# Builds (Release) and runs the PTP/IP download benchmark inside a private network namespace.
# The simulated camera (one process) serves one generated object (1 GiB unless BYTES says
# otherwise) over PTP/IP and the same bytes over a plain TCP port. One benchmark process runs the
# PTP/IP client's connection sequence once and opens one plain connection, then alternates
# GetObject downloads with plain TCP reads of the same bytes (ROUNDS of each, default 7, after
# one unrecorded warm-up each), both into a malloc'd buffer of the object's size with the same
# huge-page advice:
#   warm/client    freed buffers stay in the heap, so only the transfer is timed; the plain
#                  socket has the client's socket options (the protocol's own cost)
#   warm/segment   the same with only the client's segment size on the plain socket
#   warm/default   the same with the system's default socket options on the plain socket
#   cold/client    fresh memory for every download (first-touch faults included); also the
#                  peak memory of each download
# Then gphoto2 fetches the object ROUNDS times over PTP/IP from a second camera process
# (without vendor extension, on the fixed port) into /dev/shm, timed as a whole run.
# BUILD_DIR picks the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-bench}
BYTES=${BYTES:-1073741824}
ROUNDS=${ROUNDS:-7}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j 3 --target ptpip_download_bench ptpip_camera_sim
echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), nproc $(nproc), uptime:$(uptime)"
export SIM=$BUILD_DIR/testpeers/ptpip_camera/ptpip_camera_sim
export BENCH=$BUILD_DIR/perf-tools/ptpip_download_bench
export BYTES ROUNDS
unshare -n bash -c '
set -euo pipefail
ip link set lo up
"$SIM" 15741 "$BYTES" 0x11 15742 >/dev/null &
own=$!
"$SIM" 15740 "$BYTES" 0 >/dev/null &
others=$!
trap "kill $own $others 2>/dev/null; wait 2>/dev/null" EXIT
sleep 0.5
for config in "warm client" "warm segment" "warm default" "cold client"; do
  echo "## $config (load:$(cut -d" " -f1-3 /proc/loadavg))"
  "$BENCH" 15741 15742 "$BYTES" "$ROUNDS" $config
done
shm=$(mktemp -d /dev/shm/ptpip_bench.XXXXXX)
echo "## gphoto2 (load:$(cut -d" " -f1-3 /proc/loadavg))"
for i in $(seq "$ROUNDS"); do
  start=$(date +%s.%N)
  ( cd "$shm" && HOME=$shm /usr/bin/time -f "%M" -o "$shm/rss" \
      gphoto2 --port ptpip:127.0.0.1 --get-file 1 --force-overwrite >/dev/null 2>&1 )
  end=$(date +%s.%N)
  size=$(stat -c %s "$shm/DSC00001.JPG")
  awk -v s="$start" -v e="$end" -v b="$size" -v r="$(cat $shm/rss)" -v want="$BYTES" -v i="$i" \
    "BEGIN { printf \"gphoto2 %d %.3f %.1f %d %s\n\", i, e - s, b / 1048576 / (e - s), r, (b == want ? \"ok\" : \"WRONG\") }"
  rm -f "$shm/DSC00001.JPG"
done | tee "$shm/runs"
sort -n -k3 "$shm/runs" | awk "{ t[NR] = \$3; if (\$5 > m) m = \$5 } END {
  med = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
  printf \"# gphoto2: median %.3f s, lowest %.3f s, highest %.3f s, peak RSS %d KiB\n\", med, t[1], t[NR], m }"
rm -rf "$shm"
'
echo "# after the run: uptime:$(uptime)"
