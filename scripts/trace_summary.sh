#!/usr/bin/env bash
# Prints a few lines about the three CSV reports that trace_report wrote into a folder: rows per
# report, the packets lost per media kind, and the FEC outcome of the media units.
set -euo pipefail
dir=${1:?usage: trace_summary.sh <reports folder>}
rows() { echo $(($(wc -l <"$1") - 1)); }
echo "rows: trace_info.csv $(rows "$dir/trace_info.csv"), packet_trace.csv $(rows "$dir/packet_trace.csv"), ms_trace.csv $(rows "$dir/ms_trace.csv")"
# Trace information: column 6 the event, 5 the media kind, 29 the packets missing before a packet.
awk -F, '$6 == "packet loss" { lost[$5] += $29 }
  END { printf "packets lost (video, audio, metadata): %d, %d, %d\n", lost[1], lost[2], lost[3] }' \
  "$dir/trace_info.csv"
# Media units: column 12 the FEC outcome; packets: column 12 the outcome of their block.
awk -F, 'FNR > 1 && FILENAME ~ /ms_trace/ { units[$12]++ }
  FNR > 1 && FILENAME ~ /packet_trace/ && $12 == "Recovered" { packets++ }
  END { printf "FEC blocks recovered: %d (%d packets received in them), recovery failed: %d, could not recover: %d\n",
        units["Recovered"], packets, units["Recovered failed"], units["Can'"'"'t Recover"] }' \
  "$dir/ms_trace.csv" "$dir/packet_trace.csv"
