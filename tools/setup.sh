#!/bin/sh
# Installs what the project needs on Debian 12, as root:
#   sh tools/setup.sh demo   what the demo builds and runs with: the compiler,
#                            CMake and the libraries the programs link
#   sh tools/setup.sh        all of that and what the tests, the benchmarks,
#                            the package and the fuzz runs need besides
# Does nothing slow when everything is there already.
set -e

# What the programs build and link with.
demo_packages="g++ cmake make ninja-build pkg-config \
  libsdl1.2-dev libsdl-image1.2-dev libsdl-net1.2-dev libpng-dev \
  libsqlite3-dev libmicrohttpd-dev zlib1g-dev libcurl4-openssl-dev nlohmann-json3-dev"

# What only the tests, benchmarks, package checks, fuzz runs and figures use.
test_packages="git python3 \
  libgtest-dev libgmock-dev libbenchmark-dev chromium nginx \
  clang-format iproute2 util-linux nftables clang-14 libclang-rt-14-dev \
  libx11-dev xvfb xdotool sox prometheus \
  dpkg-dev file lintian man-db systemd procps debootstrap"

case "${1:-all}" in
demo) packages=$demo_packages ;;
all) packages="$demo_packages $test_packages" ;;
*)
  echo "usage: sh tools/setup.sh [demo|all]" >&2
  exit 2
  ;;
esac

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  echo "setup: installing$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o Acquire::Retries=3 update
  # shellcheck disable=SC2086
  apt-get -o Acquire::Retries=3 install -y --no-install-recommends $missing
fi
