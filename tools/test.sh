#!/bin/sh
# Installs what is missing, checks the formatting, then builds and runs every
# test twice: a normal build, and one under AddressSanitizer and
# UndefinedBehaviorSanitizer; then runs each fuzz target for a short while.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
sh "$root/tools/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)

# Every C++ file of the tree in the committed style.
(cd "$root" && git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror)

# Tests bind UDP and TCP ports on loopback: where a private network namespace
# can be made, run them there, so that no other process on the machine can hold
# a port they need.
run_ctest() {
  if unshare -n true 2>/dev/null; then
    unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    "$@"
  fi
}

sh "$root/tools/build.sh" build -DRALLOX_TESTS=ON -DRALLOX_BENCH=ON
(cd "$root/build" && run_ctest ctest --output-on-failure -j "$jobs")

# The Debian package, built once from the tree and checked unpacked: its race
# binds UDP port 3600 too.
sh "$root/tools/package.sh" build-package >/dev/null
run_ctest sh "$root/tests/package/package_test.sh" "$root"/build-package/rallox_*.deb
# Its services under a real systemd, booted in namespaces of its own.
sh "$root/tests/package/service_test.sh" "$root"/build-package/rallox_*.deb

sh "$root/tools/build.sh" build-sanitize -DRALLOX_SANITIZE=ON -DRALLOX_BENCH=OFF
(cd "$root/build-sanitize" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  run_ctest ctest --output-on-failure -j "$jobs")

# A short run of each fuzz target from its seed corpus (skipped without clang).
sh "$root/tools/fuzz.sh" 10
