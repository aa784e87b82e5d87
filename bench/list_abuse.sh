#!/bin/sh
# How many addresses it takes to fill or to starve the public list, before and
# after, side by side in one run. Fill: N addresses announce a server each at
# once (list_load fill), then a real server from an address of its own
# announces (its HTTP status). Starve: N addresses x 8 slow connections that
# drip a request head a byte a second and come back as soon as they are closed,
# while a real client asks GET /servers.txt every 50 ms and a real race server
# announces four times (bench/listserver/slow.py). "Before" is the list built
# from the revision BEFORE (default: the last one that read SQLite on every
# request and served with select).
# Runs in a network namespace of its own (root): sh bench/list_abuse.sh [SECONDS]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
before_rev=${BEFORE:-a7bdd89}
if [ "$(id -u)" != 0 ]; then echo "list_abuse.sh: needs root (a network namespace)" >&2; exit 1; fi
if [ -z "$LIST_ABUSE_NS" ]; then
  exec env LIST_ABUSE_NS=1 unshare -n sh -c "ip link set lo up && sh '$0' '$seconds'"
fi
ulimit -n 65536 2>/dev/null || true
sh "$root/tools/build.sh" build >/dev/null
bin="$root/build/bin"

work=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/src"
git -C "$root" archive "$before_rev" | tar -x -C "$work/src"
cmake -S "$work/src" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRALLOX_TESTS=OFF \
  -DRALLOX_BENCH=OFF >/dev/null
cmake --build "$work/build" -j4 --target listserver >/dev/null

start() {  # which port
  rm -f "$work"/list.db*
  "$1" --port "$2" --db "$work/list.db" >/dev/null 2>&1 &
  pid=$!
  sleep 1
}
stop() {
  kill $pid
  wait $pid 2>/dev/null || true
}
real_announcement() {  # port: the real server's HTTP status
  curl -s -o /dev/null -w '%{http_code}' --interface 127.0.0.9 -m 5 \
    -d 'version=0.7&port=3600&name=real&clients=1' "http://127.0.0.1:$1/rallox/announce.php" || true
}

echo "== fill: N addresses x 1 server at once, then a real server announces (HTTP status)"
for n in 512 4095 4096; do
  line="  $n addresses:"
  for which in before after; do
    program="$bin/listserver"
    [ $which = before ] && program="$work/build/bin/listserver"
    start "$program" 8401
    "$bin/list_load" fill 8401 $n >/dev/null
    sleep 1
    line="$line $which $(real_announcement 8401)"
    stop
  done
  echo "$line"
done

echo "== starve: N addresses x 8 slow connections for $seconds s: real GETs answered/asked, real announcements listed/sent"
for n in 16 64 80 256 1024; do
  line="  $n x 8:"
  for which in before after; do
    program="$bin/listserver"
    [ $which = before ] && program="$work/build/bin/listserver"
    start "$program" 8402
    set -- $(python3 "$root/bench/listserver/slow.py" 8402 $n 8 "$seconds")
    line="$line $which $1/$2 GETs, $3/$4 listed;"
    stop
  done
  echo "$line"
done
