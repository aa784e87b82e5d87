#!/bin/sh
# Times the README's first command on a fresh Debian 12: a minimal system made
# with debootstrap (once, kept as a tarball), the committed tree of one commit
# copied in, and `sh tools/demo.sh` run in a chroot of a new copy. Prints the
# command's time, the packages it installed and any of them that only the
# tests need. Run as root; the demo's race binds UDP port 3600 on loopback.
#   sh bench/fresh_demo.sh [commit, default HEAD] [work folder, default /tmp/rallox-fresh]
# RALLOX_FRESH_PREINSTALLED names packages the fresh system has already (a
# machine that comes with a compiler, say): "g++ cmake make pkg-config".
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
commit=${1:-HEAD}
work=${2:-/tmp/rallox-fresh}
mirror=${RALLOX_DEBIAN_MIRROR:-http://deb.debian.org/debian}

# Status 77: this machine cannot make the fresh system (not root, no
# debootstrap, no way to the Debian mirror); the tests then skip it.
command -v debootstrap >/dev/null || {
  echo "fresh_demo: no debootstrap (sh tools/setup.sh installs it)" >&2
  exit 77
}
[ "$(id -u)" = 0 ] || {
  echo "fresh_demo: debootstrap and chroot need root" >&2
  exit 77
}
mkdir -p "$work"
preinstalled=${RALLOX_FRESH_PREINSTALLED:-}
base="$work/bookworm-minbase$(echo "$preinstalled" | tr -c 'a-z0-9.+\n-' '_' | sed 's/^./-&/').tar"
if [ ! -f "$base" ]; then
  rm -rf "$work/base"
  include=$(echo "$preinstalled" | tr -s ' ' ',' | sed 's/^,//; s/,$//')
  debootstrap --variant=minbase ${include:+--include="$include"} bookworm "$work/base" \
    "$mirror" >"$work/debootstrap.log" 2>&1 || {
    echo "fresh_demo: debootstrap from $mirror failed (log in $work/debootstrap.log)" >&2
    rm -rf "$work/base"
    exit 77
  }
  rm -rf "$work/base/var/cache/apt/archives/"*.deb
  tar -C "$work/base" -cf "$base.part" .
  mv "$base.part" "$base"
  rm -rf "$work/base"
fi

sys="$work/sys"
cleanup() {
  for m in dev/pts dev proc sys; do
    mountpoint -q "$sys/$m" 2>/dev/null && umount -l "$sys/$m"
  done
  rm -rf "$sys"
}
trap cleanup EXIT INT TERM
cleanup
mkdir -p "$sys"
tar -C "$sys" -xf "$base"
cp /etc/resolv.conf "$sys/etc/resolv.conf"
mkdir -p "$sys/root/rallox"
git -C "$root" archive "$commit" | tar -C "$sys/root/rallox" -xf -
mount -t proc proc "$sys/proc"
mount -t sysfs sys "$sys/sys"
mount --bind /dev "$sys/dev"
mount --bind /dev/pts "$sys/dev/pts"

chroot "$sys" dpkg-query -W -f='${Package}\n' | sort >"$work/before.txt"
start=$(date +%s.%N)
status=0
chroot "$sys" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  sh -c 'cd /root/rallox && sh tools/demo.sh' >"$work/demo.log" 2>&1 || status=$?
end=$(date +%s.%N)
chroot "$sys" dpkg-query -W -f='${Package}\n' | sort >"$work/after.txt"
comm -13 "$work/before.txt" "$work/after.txt" >"$work/installed.txt"

# The packages that only the tests need, as the commit's setup lists them:
# those the demo asked apt for, and those that came as dependencies of the
# demo's own packages.
test_only=$(sed -n '/^test_packages="/,/"$/p' "$sys/root/rallox/tools/setup.sh" |
  sed 's/^test_packages="//; s/["\\]//g')
asked=$(sed -n 's/^setup: installing//p' "$work/demo.log")
found=""
pulled=""
for p in $test_only; do
  if echo " $asked " | grep -q " $p "; then
    found="$found $p"
  elif grep -qx "$p" "$work/installed.txt"; then
    pulled="$pulled $p"
  fi
done

echo "commit: $(git -C "$root" rev-parse --short "$commit")"
echo "demo status: $status"
awk -v s="$start" -v e="$end" 'BEGIN { printf "demo time: %.1f s\n", e - s }'
echo "packages installed: $(wc -l <"$work/installed.txt") (list in $work/installed.txt)"
if grep -q '^top ' "$work/demo.log"; then
  echo "race: $(grep '^top ' "$work/demo.log" | head -1)"
else
  echo "race: none finished (log in $work/demo.log)"
fi
echo "preinstalled: ${preinstalled:-nothing past debootstrap's minbase}"
echo "asked for:$asked"
if [ -n "$found" ]; then
  echo "test-only packages asked for:$found"
  status=1
else
  echo "test-only packages asked for: none"
fi
[ -z "$pulled" ] || echo "test-only names that came as dependencies of the demo's packages:$pulled"
cp "$work/demo.log" "$work/demo-last.log"
exit "$status"
