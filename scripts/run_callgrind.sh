#!/usr/bin/env bash
# Instructions per datagram of the synchronous receive chain (analysis, decrypt and verify, in-order
# check with block assembly, recovery, restore) under callgrind; unlike timings these repeat from
# run to run. With --allocs it also counts heap allocations per datagram in steady state (malloc
# from any library, operator new included) under memcheck, from the difference between two runs
# that push the stream 2 and 3 times.
#
#   bash scripts/run_callgrind.sh [--allocs] [frames]     (BUILD_DIR picks the build folder)
set -euo pipefail
cd "$(dirname "$0")/.."
allocs=0
if [[ ${1:-} == --allocs ]]; then allocs=1; shift; fi
frames=${1:-60}
build=${BUILD_DIR:-build-callgrind}
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
# An existing build folder is used as it is configured (it needs debug info for the names).
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMOR_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target callgrind_chain >/dev/null
driver="$build/perf-tools/callgrind_chain"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Inclusive instructions of the stages, per datagram. The stages call one another synchronously,
# so the figures nest: the analysis holds everything after it, the checker holds the restore.
stages='PipelineChain::push|PacketAnalysis::analyse|TamorHeader::parse|PacketDecryption::decrypt|HmacSha256::compute|InOrderChecker::request|FecBlockAssembly::take|FecBlockRecovery::recover|FrameRestorer::request'

heap_allocs() { # passes lost random -> "total heap usage" allocations of one memcheck run
  valgrind --tool=memcheck "$driver" "$frames" "$2" "$3" "$1" 2>&1 >/dev/null |
    awk '/total heap usage:/ { gsub(",", "", $5); print $5 }'
}

printf "frames %s, commit %s\n" "$frames" "$(git rev-parse --short HEAD 2>/dev/null || echo none)"
for args in "0 0" "1 0" "2 0" "0 50"; do
  set -- $args
  echo "== lost per block $1, random loss $2 per mille"
  file="$out/callgrind.out"
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$file" \
    "$driver" "$frames" "$1" "$2" 2 >"$out/log" 2>"$out/valgrind.log" || {
      cat "$out/log" "$out/valgrind.log" >&2; exit 1; }
  datagrams=$(awk '/^datagrams/ { print $2 }' "$out/log")
  echo "  $(cat "$out/log")"
  awk -v n="$datagrams" '/^totals:/ { printf "  instructions per datagram %10.0f\n", $2 / n }' "$file"
  callgrind_annotate --inclusive=yes "$file" 2>/dev/null |
    awk -v n="$datagrams" -v stages="$stages" '
      /PROGRAM TOTALS/ { next }
      /^-- Auto-annotated/ { done = 1 }
      !done {
        for (i = 1; i <= NF; ++i) if (match($i, stages)) {
          stage = substr($i, RSTART, RLENGTH)
          ir = $1; gsub(",", "", ir)
          # The first line of a function is its total; later ones are partial contexts.
          if (!(stage in seen)) printf "    %10.0f  %s\n", ir / n, stage
          seen[stage] = 1
          break
        }
      }'
  if ((allocs)); then
    a2=$(heap_allocs 2 "$1" "$2")
    a3=$(heap_allocs 3 "$1" "$2")
    awk -v a="$a2" -v b="$a3" -v n="$datagrams" \
      'BEGIN { printf "  heap allocations per datagram (malloc, all libraries) %.3f\n", (b - a) / n }'
  fi
done
