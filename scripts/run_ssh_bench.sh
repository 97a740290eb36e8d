#!/usr/bin/env bash
# 64 MiB echoed through the SSH tunnel, as a ratio to plain loopback TCP and to OpenSSH's
# "ssh -L" with the same algorithms, all in one run inside a private network namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j 4 --target ssh_tunnel_bench
out=$(mktemp)
unshare -n sh -c 'ip link set lo up && exec "$0" --benchmark_out="$1" --benchmark_out_format=json' \
  build/bench/ssh/ssh_tunnel_bench "$out"
python3 - "$out" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
rate = {name: b["bytes_per_second"] / 2**20 for name, b in runs.items() if "error_occurred" not in b}
tunnel = rate.get("BM_SshManagerTunnel")
for name, mib in rate.items():
    print(f"{name:28s} {mib:8.1f} MiB/s")
if tunnel:
    if "BM_PlainLoopbackTcp" in rate:
        print(f"tunnel / plain loopback TCP: {tunnel / rate['BM_PlainLoopbackTcp']:.3f}")
    if "BM_OpenSshLocalForward" in rate:
        print(f"tunnel / ssh -L:             {tunnel / rate['BM_OpenSshLocalForward']:.3f}")
PY
rm -f "$out"
