#!/bin/sh
# Installs what is missing, then builds and runs every test twice: a normal
# build, and one under AddressSanitizer and UndefinedBehaviorSanitizer.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
sh "$root/tools/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)

sh "$root/tools/build.sh" build
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

sh "$root/tools/build.sh" build-sanitize -DRALLOX_SANITIZE=ON -DRALLOX_BENCH=OFF
(cd "$root/build-sanitize" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs")
