#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when
# they are missing.  Usage: scripts/deps.sh [build|test|bench]
# (bench: what the micro-benchmarks and profiling need on top of the tests;
# the test command never asks for it)
set -euo pipefail
mode=${1:-build}
# libssl-dev: libcrypto's headers, which libcurl4-openssl-dev only suggests.
pkgs=(cmake g++ make pkg-config libcurl4-openssl-dev libssl-dev ca-certificates)
if [[ $mode == test ]]; then
  pkgs+=(libgtest-dev libgmock-dev nginx-light openssl clang libclang-rt-dev clang-format dpkg-dev file)
fi
if [[ $mode == bench ]]; then
  pkgs+=(libgtest-dev libgmock-dev libbenchmark-dev linux-perf nginx-light openssl)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo=sudo
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
