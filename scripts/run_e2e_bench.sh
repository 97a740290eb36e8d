#!/usr/bin/env bash
# End-to-end receiver benchmark, before and after in one run. Builds (Release) the current
# bench_e2e and libstreamrecv.so, and the libstreamrecv.so of a baseline git ref from a git
# worktree of that ref in its own folder; then runs the same host binary against the baseline
# library and the current one alternately (LD_LIBRARY_PATH goes before the host's RUNPATH; the
# host prints which library it really loaded and the script checks it). Each run: one protected
# video stream over loopback at rising rates to the library and to a plain recvmmsg loop fed by
# several sending threads, the highest loss-free rate of each bisected, CPU per datagram with 1
# and several streams, and at those rates the latency floor: the same camera read by one plain
# thread that times each datagram (it shows the machine and kernel, not the library, so both sides
# should match); at the CPU rates also SRT's srt-live-transmit and a GStreamer SRTP + FEC
# pipeline fed by the same camera (their receiving process's CPU per datagram, next to the
# library's), and the plain loop fed by the library's single sending thread (the same-sender
# ratio); then the latency at 200 Mbit/s again with the host and the camera on the first two
# CPUs the script may use. Prints each run's table and a before/after summary.
#
# Environment:
#   BASE_REF   baseline commit (default e3360da, the receiver before the throughput work)
#   ROUNDS     before/after pairs, alternating the order (default 3; the summary takes the
#              median of each figure over the rounds, as the shared machine's load moves them)
#   BUILD_DIR  build folder of the current tree (default build-e2e); the baseline's source and
#              build go to $BUILD_DIR/base-src and $BUILD_DIR/base-build
#   JOBS       build jobs (default 3)
#   RELAYS     1 (default) installs srt-tools and Debian's GStreamer plug-ins when missing and
#              compares with them; 0 leaves them out
# Arguments go to bench_e2e, e.g. --rates 200,800,1600 --seconds 3 --refine 1 --cpu-streams 4
# (see its usage); --sparse-frames 12 adds the sparse lossy stream (frames of 19 datagrams 2 ms
# apart, a loss pattern at a time), and --sparse-only 1 runs it alone. The default run takes
# about 15 minutes (about 2 minutes per sweep, plus the builds); ROUNDS=1 and fewer --rates make
# it shorter.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
RELAYS=${RELAYS:-1}
# The comparison receivers are for this benchmark only, not for CI.
if [ "$RELAYS" = 1 ] && { ! command -v srt-live-transmit >/dev/null || ! command -v gst-launch-1.0 >/dev/null; }; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    srt-tools gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good \
    gstreamer1.0-plugins-bad >/dev/null
fi
BASE_REF=${BASE_REF:-e3360da}
ROUNDS=${ROUNDS:-3}
BUILD_DIR=${BUILD_DIR:-build-e2e}
JOBS=${JOBS:-3}
base_src=$BUILD_DIR/base-src
base_build=$BUILD_DIR/base-build
base_sha=$(git rev-parse --verify "$BASE_REF^{commit}")

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target bench_e2e

if [ -e "$base_src/.git" ] && [ "$(git -C "$base_src" rev-parse HEAD)" != "$base_sha" ]; then
  git worktree remove --force "$base_src"
fi
if [ ! -e "$base_src/.git" ]; then
  git worktree prune
  git worktree add --detach "$base_src" "$base_sha" >/dev/null
fi
cmake -S "$base_src" -B "$base_build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$base_build" -j "$JOBS" --target streamrecv

bench=$BUILD_DIR/perf-tools/bench_e2e
out=$BUILD_DIR/e2e-results
mkdir -p "$out"
rm -f "$out"/*.txt

# Runs bench_e2e on the CPUs $1 (all when empty) with the library in folder $2 and the arguments
# after it. A private network namespace keeps the fixed-rate traffic off the shared loopback.
run_bench() {
  local cmd=(env LD_LIBRARY_PATH="$2" "$bench" "${@:3}")
  if [ -n "$1" ]; then
    cmd=(taskset -c "$1" "${cmd[@]}")
  fi
  if unshare -n true 2>/dev/null; then
    unshare -n sh -c 'ip link set lo up && exec "$@"' sh "${cmd[@]}"
  else
    "${cmd[@]}"
  fi
}

# The first two CPUs this script may use, as a taskset list.
two_cpus=$(awk '/^Cpus_allowed_list/ {
  n = split($2, parts, ","); out = ""; k = 0
  for (i = 1; i <= n && k < 2; i++) {
    m = split(parts[i], r, "-"); last = (m == 2) ? r[2] : r[1]
    for (c = r[1]; c <= last && k < 2; c++) { out = out (k ? "," : "") c; k++ }
  }
  print out }' /proc/self/status)

# One sweep against the library in folder $2 (before or after, $1), output to $out/$1-$3.txt;
# then the latency at 200 Mbit/s once more with the host and the camera on two CPUs, its summary
# lines prefixed "two_cpus_".
run_side() {
  local side=$1 libdir tag=$1-$3 relays=(--relays "$RELAYS")
  libdir=$(cd "$2" && pwd)
  echo
  echo "## $side (round $3): $(git -C "$4" log -1 --format='%h %s'), $(date -u '+%H:%M:%S UTC'), load:$(cut -d' ' -f1-3 /proc/loadavg)"
  # The comparison receivers do not change with the library: measured in the "after" runs only.
  [ "$side" = after ] || relays=(--relays 0)
  run_bench "" "$libdir" "${relays[@]}" "${@:5}" | tee "$out/$tag.txt"
  if ! grep -q "^# library loaded: $libdir/libstreamrecv" "$out/$tag.txt"; then
    echo "run_e2e_bench: the $side run did not load the library in $libdir" >&2
    exit 1
  fi
  # A run of the sparse stream alone has no stream rates to repeat on two CPUs.
  case " ${*:5} " in *" --sparse-only 1 "*) return ;; esac
  echo "### $side (round $3) on CPUs $two_cpus"
  run_bench "$two_cpus" "$libdir" --rates 200 --ceiling-from 1000000 --cpu-rates 200 --cpu-streams 1 --refine 0 --relays 0 |
    grep -E '^\| 200 |^summary (floor_)?latency' | sed 's/^summary /summary two_cpus_/' |
    tee -a "$out/$tag.txt"
}

echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), nproc $(nproc), load:$(cut -d' ' -f1-3 /proc/loadavg)"
echo "# before: $base_sha ($BASE_REF) from $base_build/lib; after: $(git rev-parse --short HEAD)$(git diff --quiet HEAD || echo ' with local changes') from $BUILD_DIR/lib"
for round in $(seq 1 "$ROUNDS"); do
  if [ $((round % 2)) -eq 1 ]; then
    run_side before "$base_build/lib" "$round" "$base_src" "$@"
    run_side after "$BUILD_DIR/lib" "$round" . "$@"
  else
    run_side after "$BUILD_DIR/lib" "$round" . "$@"
    run_side before "$base_build/lib" "$round" "$base_src" "$@"
  fi
done

# Before/after summary: the median over rounds of each figure.
echo
echo "## before / after (median of $ROUNDS round(s) each)"
echo
awk '
  FNR == 1 { side = (FILENAME ~ /\/before-[0-9]+\.txt$/) ? "before" : "after" }
  $1 == "summary" { v[side, $2] = v[side, $2] " " $3; keys[$2] = 1 }
  function median(list,   a, n, i, j, t) {
    n = split(list, a, " ")
    if (n == 0) return "-"
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function row(label, key,   b, a) {
    if (!(key in keys)) return
    b = median(v["before", key]); a = median(v["after", key])
    printf "| %s | %s | %s | %s |\n", label, b, a, (b + 0 != 0 && a != "-") ? sprintf("%.2f", a / b) : "-"
    delete keys[key]
  }
  END {
    print "| figure | before | after | after / before |"
    print "|---|---|---|---|"
    row("CPU us per datagram at 800 Mbit/s, 1 stream (AES+HMAC, FEC 10+2, 5 % loss)", "cpu_us_per_datagram_800")
    row("highest loss-free rate / honest ceiling, 1 stream", "ratio")
    row("highest loss-free rate of the library, Mbit/s sent", "library_best_mbit")
    row("highest loss-free rate of the plain recvmmsg loop, Mbit/s sent", "ceiling_best_mbit")
    row("same-sender ratio: highest loss-free rate / plain loop fed by the same single sending thread", "same_sender_ratio")
    row("highest loss-free rate of the plain loop fed by the same single sending thread, Mbit/s", "same_sender_best_mbit")
    row("plain loop saturated by the senders (1 yes, 0 no: ceiling a lower bound)", "ceiling_saturated")
    split("200 800 1600", rates, " ")
    for (i = 1; i <= 3; i++) {
      r = rates[i]
      row("p99 callback latency at " r " Mbit/s, us", "latency_p99_us_" r)
      row("median callback latency at " r " Mbit/s, us", "latency_p50_us_" r)
      row("p99 latency of one plain receive thread (the floor) at " r " Mbit/s, us", "floor_latency_p99_us_" r)
      row("median latency of one plain receive thread (the floor) at " r " Mbit/s, us", "floor_latency_p50_us_" r)
      row("p99 callback latency over the p99 of the floor at " r " Mbit/s, us", "latency_p99_over_floor_us_" r)
    }
    row("p99 callback latency at 200 Mbit/s, host and camera on two CPUs, us", "two_cpus_latency_p99_us_200")
    row("median callback latency at 200 Mbit/s, host and camera on two CPUs, us", "two_cpus_latency_p50_us_200")
    row("p99 latency of the floor at 200 Mbit/s on two CPUs, us", "two_cpus_floor_latency_p99_us_200")
    row("median latency of the floor at 200 Mbit/s on two CPUs, us", "two_cpus_floor_latency_p50_us_200")
    for (i = 1; i <= 3; i++) {
      r = rates[i]
      row("CPU us per datagram at " r " Mbit/s, 1 stream", "cpu_us_per_datagram_" r)
      row("SRT receiver CPU us per datagram at " r " Mbit/s (after runs)", "srt_cpu_us_per_datagram_" r)
      row("library / SRT CPU per datagram at " r " Mbit/s (after runs)", "cpu_ratio_to_srt_" r)
      row("GStreamer receiver CPU us per datagram at " r " Mbit/s (after runs)", "gst_cpu_us_per_datagram_" r)
      row("library / GStreamer CPU per datagram at " r " Mbit/s (after runs)", "cpu_ratio_to_gst_" r)
      for (k in keys) if (k ~ "^cpu_us_per_datagram_" r "_x") row("CPU us per datagram at " r " Mbit/s per stream, " substr(k, length("cpu_us_per_datagram_" r "_x") + 1) " streams", k)
    }
    split("none 9 18 9_18 9_17_18 15_18 17_18_dup0 17_18_late18", patterns, " ")
    for (i = 1; i <= 8; i++) {
      p = patterns[i]
      for (j = 1; j <= 2; j++) {
        prot = (j == 1) ? "clear" : "auth"
        row("sparse stream, " prot ", lost " p ": median latency after the completing datagram, us", "sparse_" prot "_" p "_p50_us")
        row("sparse stream, " prot ", lost " p ": maximum latency, us", "sparse_" prot "_" p "_max_us")
        row("sparse stream, " prot ", lost " p ": frames not byte-exact or missing", "sparse_" prot "_" p "_not_exact")
      }
      row("sparse stream, lost " p ": floor median, us", "sparse_floor_" p "_p50_us")
      row("sparse stream, lost " p ": floor maximum, us", "sparse_floor_" p "_max_us")
    }
    # The rest (the counts of the threads among them) by name.
    n = 0
    for (k in keys) rest[++n] = k
    for (i = 2; i <= n; i++) for (j = i; j > 1 && rest[j] < rest[j - 1]; j--) { t = rest[j]; rest[j] = rest[j - 1]; rest[j - 1] = t }
    for (i = 1; i <= n; i++) row(rest[i], rest[i])
  }
' "$out"/before-*.txt "$out"/after-*.txt
echo
echo "# done $(date -u '+%H:%M:%S UTC'), load:$(cut -d' ' -f1-3 /proc/loadavg); outputs in $out"
