#!/usr/bin/env bash
# Installs the Debian packages the launcher, its tests and benchmarks need.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build clang-format clang libclang-rt-14-dev pkg-config \
  libgoogle-glog-dev libunwind-dev libgflags-dev libexpat1-dev libcurl4-openssl-dev libssl-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libx11-dev xvfb x11-apps xdotool imagemagick strace \
  libxft-dev libfontconfig-dev fonts-droid-fallback >/dev/null
