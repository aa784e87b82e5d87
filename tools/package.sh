#!/bin/sh
# Builds the Debian package from the tree: tools/package.sh [dir]
# Configures a release build of the programs alone in dir (build-package),
# installed under /usr, and makes dir/rallox_<version>_<arch>.deb with cpack.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build-package}
sh "$root/tools/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6
# Debian's hardening: stack protector, fortified calls, read-only relocations
# bound at start-up.
flags() { (cd "$root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
cmake -S "$root" -B "$root/$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
  -DRALLOX_TESTS=OFF -DRALLOX_BENCH=OFF >/dev/null
cmake --build "$root/$dir" -j "$jobs" >/dev/null
rm -f "$root/$dir"/rallox_*.deb
(cd "$root/$dir" && cpack -G DEB >cpack.log 2>&1) || {
  cat "$root/$dir/cpack.log" >&2
  exit 1
}
ls "$root/$dir"/rallox_*.deb
