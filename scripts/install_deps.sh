#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need (as root, only when missing).
set -euo pipefail
PACKAGES=(cmake g++ make pkg-config clang-14 libclang-rt-14-dev clang-format lld
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev libisal-dev nlohmann-json3-dev
  libyaml-cpp-dev libhowardhinnant-date-dev tzdata ffmpeg iproute2 util-linux
  openjdk-17-jdk-headless ninja-build libjpeg-turbo-progs
  libusb-1.0-0-dev libssh2-1-dev openssh-server openssh-client tshark gphoto2 python3)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # Installed servers (sshd) must not start listening on this machine: tests start their own
  # inside network namespaces.
  policy=/usr/sbin/policy-rc.d
  made_policy=0
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod +x "$policy" && made_policy=1
  fi
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
  if ((made_policy)); then rm -f "$policy"; fi
fi
