#!/bin/sh
# Runs a built package's services under a real systemd:
#   tests/package/service_test.sh rallox_*.deb
#
# Boots systemd as process 1 in private namespaces (mount, process, network,
# host name, IPC, cgroup) over a copy-on-write view of this machine's root:
# whatever it writes lands in memory and goes with it. There the package is
# installed with dpkg and the README's command starts the services; the test
# reads a race from the journal, checks that the services run as dynamic users
# without capabilities, stop on SIGTERM and come back after a crash, and that
# a purge leaves nothing behind.
#
# Needs root, overlayfs and a cgroup hierarchy it may write; where systemd
# cannot boot, the test says why and is skipped.
set -eu
[ $# -eq 1 ] || {
  echo "usage: $0 package.deb" >&2
  exit 2
}
deb=$(readlink -f "$1")
skip() {
  echo "service test: skipped: $*"
  exit 0
}
fail() {
  echo "service test: $*" >&2
  [ -n "${init:-}" ] && inside journalctl --no-pager -n 40 >&2 2>/dev/null
  exit 1
}
step() { echo "service test: $*"; }

[ "$(id -u)" -eq 0 ] || skip "not root"
command -v unshare >/dev/null && command -v nsenter >/dev/null || skip "no unshare or nsenter"
[ -x /lib/systemd/systemd ] || skip "no systemd on this machine"
grep -qw overlay /proc/filesystems || skip "no overlayfs"

base=$(mktemp -d /tmp/rallox-service.XXXXXX)
name=${base##*/}
init=""
boot=""
cgroups=""
cleanup() {
  [ -z "$init" ] || kill -KILL "$init" 2>/dev/null || true
  [ -z "$boot" ] || wait "$boot" 2>/dev/null || true
  # The cgroups empty out as the killed processes go.
  for cg in $cgroups; do
    i=0
    while [ -d "$cg" ] && [ $i -lt 50 ]; do
      find "$cg" -depth -type d -exec rmdir {} + 2>/dev/null || sleep 0.1
      i=$((i + 1))
    done
  done
  rm -rf "$base"
}
trap 'status=$?; cleanup; exit $status' EXIT
trap 'exit 1' INT TERM

# The cgroup tree systemd gets as its own: a fresh group that the namespace
# sees as its root, on a pure cgroup2 machine or a hybrid one.
if [ "$(stat -fc %T /sys/fs/cgroup)" = cgroup2fs ]; then
  layout=unified
  cgroups="/sys/fs/cgroup/$name"
elif [ -d /sys/fs/cgroup/systemd ]; then
  layout=hybrid
  cgroups="/sys/fs/cgroup/systemd/$name"
  [ -d /sys/fs/cgroup/unified ] && cgroups="$cgroups /sys/fs/cgroup/unified/$name"
else
  skip "no systemd cgroup hierarchy"
fi
for cg in $cgroups; do mkdir "$cg" 2>/dev/null || skip "cannot make cgroup $cg"; done

cat >"$base/boot.sh" <<'EOF'
set -e
base=$1 layout=$2
root=$base/root
mkdir -p "$base/layer" "$root"
mount -t tmpfs tmpfs "$base/layer"
mkdir "$base/layer/upper" "$base/layer/work"
mount -t overlay overlay -o "lowerdir=/,upperdir=$base/layer/upper,workdir=$base/layer/work" "$root"
mount -t proc proc "$root/proc"
# The kernel's settings stay the machine's.
mount --bind "$root/proc/sys" "$root/proc/sys"
mount -o remount,bind,ro "$root/proc/sys"
mount --rbind /dev "$root/dev"
mount -t sysfs -o ro sysfs "$root/sys"
if [ "$layout" = unified ]; then
  mount -t cgroup2 cgroup2 "$root/sys/fs/cgroup"
else
  mount -t tmpfs tmpfs "$root/sys/fs/cgroup"
  mkdir "$root/sys/fs/cgroup/systemd"
  mount -t cgroup -o none,name=systemd cgroup "$root/sys/fs/cgroup/systemd"
  if grep -q ' /sys/fs/cgroup/unified ' /proc/mounts; then
    mkdir "$root/sys/fs/cgroup/unified"
    mount -t cgroup2 cgroup2 "$root/sys/fs/cgroup/unified"
  fi
fi
mount -t tmpfs tmpfs "$root/run"
mount -t tmpfs tmpfs "$root/tmp"
mkdir -p "$root/mnt/rallox-old-root"
cd "$root"
# A real root, not a chroot: the kernel refuses user namespaces (the
# services' PrivateUsers=) to a chrooted process.
pivot_root . mnt/rallox-old-root
umount -l /mnt/rallox-old-root
exec /usr/bin/env -i container=rallox-test TERM=dumb /lib/systemd/systemd --system --log-target=journal
EOF
(
  for cg in $cgroups; do echo 0 >"$cg/cgroup.procs"; done
  exec unshare --mount --pid --fork --uts --ipc --net --cgroup --propagation private \
    sh "$base/boot.sh" "$base" "$layout"
) >"$base/boot.log" 2>&1 &
boot=$!

# systemd is the child of unshare.
i=0
while [ -z "$init" ]; do
  init=$(pgrep -P "$boot" 2>/dev/null || true)
  [ $i -lt 100 ] || skip "systemd did not start: $(cat "$base/boot.log")"
  [ -n "$init" ] || sleep 0.1
  i=$((i + 1))
done
inside() { nsenter -t "$init" -m -u -i -n -p -r -w "$@"; }
i=0
until state=$(inside systemctl is-system-running 2>/dev/null) ||
  [ "$state" = degraded ]; do
  [ $i -lt 300 ] || skip "systemd did not boot (state ${state:-none}): $(cat "$base/boot.log")"
  sleep 0.1
  i=$((i + 1))
done
step "systemd booted ($state) in $((i / 10)).$((i % 10)) s"

# A web server of the machine (the tests install nginx, enabled by Debian)
# would hold the list's port 80 in here.
for other in nginx apache2 lighttpd; do
  inside systemctl stop "$other.service" >/dev/null 2>&1 || true
done
inside sh -c 'cat >/root/rallox.deb' <"$deb"
inside dpkg -i /root/rallox.deb >"$base/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$base/dpkg.log")"

# The host's edit of the settings: one lap, a name that must reach the server
# as one argument, and a public server announced to the local list.
printf '%s\n' 'LAPS=1' 'SERVER_NAME="service  test & co"' 'VISIBILITY=public' \
  'RALLOX_LIST_HOST=127.0.0.1' | inside sh -c 'cat >>/etc/default/rallox-server'
# One bot with settings of its own, that give it its own name.
echo 'BOT_RANDOM=500' | inside sh -c 'cat >/etc/default/rallox-bot@2'
services="rallox-listserver rallox-server rallox-bot@1 rallox-bot@2 rallox-bot@3"
# shellcheck disable=SC2086
inside systemctl enable --now $services >"$base/enable.log" 2>&1 ||
  fail "systemctl enable --now: $(cat "$base/enable.log")"

journal() { inside journalctl --no-pager -o cat -u "$1"; }
i=0
until journal rallox-server | grep -q '^top 3 : '; do
  [ $i -lt 600 ] || fail "no race finished within 60 s: $(journal rallox-server)"
  [ "$(inside systemctl show -P NRestarts rallox-server)" -eq 0 ] || fail "the server failed"
  sleep 0.1
  i=$((i + 1))
done
step "the services raced a lap to the ranking in $((i / 10)).$((i % 10)) s"
journal rallox-server | grep -qx 'server_name : service  test & co' ||
  fail "the name did not arrive whole: $(journal rallox-server | head -1)"
journal rallox-bot@1 | grep -q '^server asked for track : ' || fail "bot 1 raced nothing"
[ "$(journal rallox-server | grep -c '^top [123] : "Checkpoint" bot(0) - ')" -eq 2 ] &&
  journal rallox-server | grep -q '^top [123] : "Checkpoint" bot(500) - ' ||
  fail "the bots' ranking: $(journal rallox-server | grep '^top ')"

# The race was recorded in the service's state directory, and its record
# runs again to the ranking the journal shows.
record=$(inside sh -c 'ls /var/lib/rallox-server/records' | grep '\.rec$' | head -n 1)
[ -n "$record" ] || fail "no record in /var/lib/rallox-server/records"
inside grep -q "\"record\":\"$record\"" /var/lib/rallox-server/records/results.jsonl ||
  fail "results.jsonl does not name $record"
inside /usr/games/rallox-replay "/var/lib/rallox-server/records/$record" >"$base/replay.out" 2>&1 ||
  fail "rallox-replay $record: $(cat "$base/replay.out")"
journal rallox-server | grep '^top ' | head -n "$(grep -c '^top ' "$base/replay.out")" |
  cmp -s - "$base/replay.out" || fail "the replay's ranking: $(cat "$base/replay.out")"
step "the race was recorded in /var/lib/rallox-server/records and replays to its ranking"

# Each service as its own dynamic user, without capabilities (the list
# keeps the one that binds port 80), without new privileges, filtered.
for s in $services; do
  pid=$(inside systemctl show -P MainPID "$s")
  [ "$pid" -gt 0 ] || fail "$s is not running"
  user=$(inside ps -o user= -p "$pid")
  [ "$user" != root ] || fail "$s runs as root"
  caps=$(inside sed -n 's/^CapEff:[[:space:]]*//p' "/proc/$pid/status")
  want=0000000000000000
  [ "$s" = rallox-listserver ] && want=0000000000000400
  [ "$caps" = $want ] || fail "$s has capabilities $caps"
  inside grep -q '^NoNewPrivs:[[:space:]]*1' "/proc/$pid/status" || fail "$s may gain privileges"
  inside grep -q '^Seccomp:[[:space:]]*2' "/proc/$pid/status" || fail "$s has no system call filter"
done
step "each service runs as a dynamic user without privileges"

journal rallox-server | grep -q '^announcing server... done' || fail "the server did not announce itself"
inside python3 -c 'import urllib.request; print(urllib.request.urlopen("http://127.0.0.1/servers.txt", timeout=5).read().decode(), end="")' \
  >"$base/servers.txt"
grep -q ' 3600 [0-9]* service  test & co$' "$base/servers.txt" ||
  fail "the list shows: $(cat "$base/servers.txt")"
inside test -s /var/lib/rallox-listserver/listserver.db || fail "no database in the state directory"
step "the list shows the server and keeps its database in /var/lib/rallox-listserver"

# A second server on the same host: the template's instance on UDP port 3601
# with a name of its own and its figures at 127.0.0.1:9361, and a bot that
# joins it.
printf 'SERVER_NAME="second instance"\nRALLOX_METRICS=127.0.0.1:9361\n' |
  inside sh -c 'cat >/etc/default/rallox-server@3601'
echo 'BOT_PORT=3601' | inside sh -c 'cat >/etc/default/rallox-bot@4'
inside systemctl enable --now rallox-server@3601 rallox-bot@4 >"$base/enable2.log" 2>&1 ||
  fail "systemctl enable --now rallox-server@3601: $(cat "$base/enable2.log")"
i=0
until journal rallox-server@3601 | grep -q '^top 1 : '; do
  [ $i -lt 600 ] || fail "no race on port 3601 within 60 s: $(journal rallox-server@3601)"
  sleep 0.1
  i=$((i + 1))
done
journal rallox-server@3601 | grep -qx 'server_name : second instance' ||
  fail "the instance's name: $(journal rallox-server@3601 | head -1)"
journal rallox-server@3601 | grep -q '^top 1 : "Checkpoint" bot(0) - ' ||
  fail "the second server's ranking: $(journal rallox-server@3601 | grep '^top ')"
[ "$(inside systemctl is-active rallox-server)" = active ] || fail "the first server stopped"
i=0
until inside python3 -c 'import urllib.request; print(urllib.request.urlopen("http://127.0.0.1/servers.txt", timeout=5).read().decode(), end="")' \
  >"$base/servers.txt" && grep -q ' 3601 [0-9]* second instance$' "$base/servers.txt"; do
  [ $i -lt 50 ] || fail "the list shows: $(cat "$base/servers.txt")"
  sleep 0.1
  i=$((i + 1))
done
grep -q ' 3600 [0-9]* service  test & co$' "$base/servers.txt" ||
  fail "the list shows: $(cat "$base/servers.txt")"
inside test -s /var/lib/rallox-server@3601/records/results.jsonl ||
  fail "no results of the second server in /var/lib/rallox-server@3601/records"
step "a second server on port 3601 raced its bot and is listed with its own port beside the first"

# Its figures for a Prometheus, from inside its sandbox: the bot racing on it.
inside python3 -c 'import urllib.request; print(urllib.request.urlopen("http://127.0.0.1:9361/metrics", timeout=5).read().decode(), end="")' \
  >"$base/metrics.txt" || fail "no figures at 127.0.0.1:9361/metrics"
grep -qx 'rallox_server_players 1' "$base/metrics.txt" &&
  grep -q '^rallox_server_races_finished_total [1-9]' "$base/metrics.txt" ||
  fail "the second server's figures: $(grep -v '^#' "$base/metrics.txt")"
step "the second server's figures are at 127.0.0.1:9361/metrics (RALLOX_METRICS in its settings)"

# A track folder of the operator's own, as the guide in the package tells:
# the example copied to /srv with the pack's sprites (collisions are on),
# named by RALLOX_DATA_DIR in the server's settings, checked, and raced by
# the server and its bots once restarted.
inside sh -c 'cp -r /usr/share/doc/rallox/example /srv/rallox-tracks &&
  cp -r /usr/share/games/rallox/sprites /srv/rallox-tracks/ && chmod -R a+rX /srv/rallox-tracks'
inside /usr/games/rallox-trackcheck /srv/rallox-tracks >"$base/trackcheck.out" 2>&1 &&
  grep -qx '/srv/rallox-tracks/tracks/list.txt: 1 track, no problem' "$base/trackcheck.out" ||
  fail "trackcheck of the example: $(cat "$base/trackcheck.out")"
echo 'RALLOX_DATA_DIR=/srv/rallox-tracks' | inside sh -c 'cat >>/etc/default/rallox-server'
inside systemctl restart rallox-server 'rallox-bot@*' >"$base/restart.log" 2>&1 ||
  fail "systemctl restart: $(cat "$base/restart.log")"
i=0
until journal rallox-server | sed -n '/^loading track "oval"$/,$p' | grep -q '^top 3 : '; do
  [ $i -lt 600 ] || fail "no race on the own track within 60 s: $(journal rallox-server | tail -20)"
  sleep 0.1
  i=$((i + 1))
done
journal rallox-bot@1 | grep -q '^server asked for track : oval$' || fail "bot 1 did not race the oval"
journal rallox-bot@1 | grep -q '^no checkpoint row for track oval: ' ||
  fail "bot 1 seeded no row: $(journal rallox-bot@1 | tail -5)"
step "the server and its bots raced the operator's own track folder in $((i / 10)).$((i % 10)) s"

# Stopped with SIGTERM: the server ends in order, with status 0, within the
# stop time-out (no SIGKILL needed).
inside systemctl stop rallox-server
[ "$(inside systemctl show -P Result rallox-server)" = success ] ||
  fail "stop: $(inside systemctl show -P Result rallox-server)"
[ "$(inside systemctl show -P ExecMainCode rallox-server)" = 1 ] &&
  [ "$(inside systemctl show -P ExecMainStatus rallox-server)" = 0 ] ||
  fail "the server did not exit with status 0 on SIGTERM"
journal rallox-server | grep -q '^stopped at [0-9]*$' || fail "no stop line in the journal"
step "rallox-server stopped in order on SIGTERM"

# A crash brings the server back after RestartSec.
inside systemctl start rallox-server
inside systemctl kill -s KILL --kill-who=main rallox-server
i=0
until [ "$(inside systemctl show -P NRestarts rallox-server)" -ge 1 ] &&
  [ "$(inside systemctl is-active rallox-server)" = active ]; do
  [ $i -lt 150 ] || fail "no restart after a crash"
  sleep 0.1
  i=$((i + 1))
done
step "rallox-server came back after a crash"

# shellcheck disable=SC2086
inside systemctl stop $services rallox-server@3601 rallox-bot@4
inside dpkg --purge rallox >"$base/purge.log" 2>&1 || fail "dpkg --purge: $(cat "$base/purge.log")"
left=$(inside sh -c 'ls -d /etc/default/rallox-server /etc/default/rallox-bot \
  /etc/default/rallox-listserver /etc/systemd/system/*.wants/rallox-* \
  /var/lib/rallox-listserver /var/lib/private/rallox-listserver /var/lib/rallox-server* \
  /var/lib/private/rallox-server* /usr/games/rallox-* 2>/dev/null' || true)
[ -z "$left" ] || fail "left after a purge: $left"
step "a purge leaves nothing of the package behind"
step "passed"
