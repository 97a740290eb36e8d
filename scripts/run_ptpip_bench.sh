#!/usr/bin/env bash
# Builds (Release) and runs the PTP/IP download benchmark inside a private network namespace:
# the simulated camera serves one generated object (1 GiB unless BYTES says otherwise); the
# client downloads it over PTP/IP, a plain TCP read takes the same bytes from the same process,
# and gphoto2 fetches the object over PTP/IP from a second camera (without vendor extension, on
# the fixed port) into /dev/shm. Each download runs ROUNDS times (default 5) after one unrecorded
# warm-up each; the order of the client and the plain read alternates, since whichever runs
# right after another process freed its gigabyte finds fewer huge pages ready. One line per
# run, then the medians and ratios. BUILD_DIR picks the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-bench}
BYTES=${BYTES:-1073741824}
ROUNDS=${ROUNDS:-5}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j 4 --target ptpip_download_bench ptpip_camera_sim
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
plain=$!
trap "kill $own $plain 2>/dev/null; wait 2>/dev/null" EXIT
sleep 0.5
shm=$(mktemp -d /dev/shm/ptpip_bench.XXXXXX)
echo "# mode bytes seconds MiB/s peak_rss_KiB rss_before_KiB check"
"$BENCH" tcp 15742 "$BYTES" >/dev/null
"$BENCH" ptpip 15741 "$BYTES" >/dev/null
for i in $(seq "$ROUNDS"); do
  if (( i % 2 )); then
    "$BENCH" tcp 15742 "$BYTES"
    "$BENCH" ptpip 15741 "$BYTES"
  else
    "$BENCH" ptpip 15741 "$BYTES"
    "$BENCH" tcp 15742 "$BYTES"
  fi
  start=$(date +%s.%N)
  ( cd "$shm" && HOME=$shm /usr/bin/time -f "%M" -o "$shm/rss" \
      gphoto2 --port ptpip:127.0.0.1 --get-file 1 --force-overwrite >/dev/null 2>&1 )
  end=$(date +%s.%N)
  size=$(stat -c %s "$shm/DSC00001.JPG")
  awk -v s="$start" -v e="$end" -v b="$size" -v r="$(cat $shm/rss)" -v want="$BYTES" \
    "BEGIN { printf \"gphoto2 %d %.3f %.1f %d - %s\n\", b, e - s, b / 1048576 / (e - s), r, (b == want ? \"ok\" : \"WRONG\") }"
  rm -f "$shm/DSC00001.JPG"
done | tee "$shm/runs"
median() { grep "^$1 " "$shm/runs" | awk "{ print \$3 }" | sort -n | awk "{ a[NR] = \$1 } END { print a[int((NR + 1) / 2)] }"; }
peak() { grep "^$1 " "$shm/runs" | awk "{ if (\$5 > m) m = \$5 } END { print m }"; }
awk -v tcp="$(median tcp)" -v own="$(median ptpip)" -v gp="$(median gphoto2)" \
    -v mt="$(peak tcp)" -v mo="$(peak ptpip)" -v mg="$(peak gphoto2)" "BEGIN {
  printf \"# median seconds: tcp %.3f, ptpip %.3f, gphoto2 %.3f\n\", tcp, own, gp
  printf \"# ptpip throughput / plain TCP: %.2f\n\", tcp / own
  printf \"# ptpip speed / gphoto2 speed: %.2f\n\", gp / own
  printf \"# peak RSS KiB: tcp %d, ptpip %d, gphoto2 %d\n\", mt, mo, mg
}"
rm -rf "$shm"
'
echo "# after the run: uptime:$(uptime)"
