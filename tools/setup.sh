#!/bin/sh
# Installs what the project builds, tests and runs with, on Debian 12 as root.
# Does nothing slow when everything is there already.
set -e

packages="g++ cmake make pkg-config git python3 \
  libsdl1.2-dev libsdl-image1.2-dev libsdl-net1.2-dev \
  libgtest-dev libgmock-dev libbenchmark-dev libpng-dev \
  libsqlite3-dev libmicrohttpd-dev chromium \
  clang-format iproute2 util-linux nftables clang-14 libclang-rt-14-dev \
  libcurl4-openssl-dev libx11-dev xvfb xdotool \
  dpkg-dev file lintian man-db systemd procps"

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  echo "setup: installing$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  # shellcheck disable=SC2086
  apt-get install -y --no-install-recommends $missing
fi
