#!/bin/sh
# Configures and builds one build tree: tools/build.sh [dir] [cmake options...]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
[ $# -gt 0 ] && shift
jobs=$(nproc 2>/dev/null || echo 2)
# A new tree is made for Ninja, which starts every compile as soon as it can
# (Make finishes a library before it begins the next); a tree made before
# keeps its generator.
generator=""
if [ ! -f "$root/$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  generator="-G Ninja"
fi
# shellcheck disable=SC2086
cmake $generator -S "$root" -B "$root/$dir" "$@" >/dev/null
cmake --build "$root/$dir" -j "$jobs"
