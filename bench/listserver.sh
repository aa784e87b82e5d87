#!/bin/sh
# The public list before and after, side by side in one run: both programs
# hold the same servers (1000, then 4096) and answer GET /, /servers.json and
# /servers.txt to 256 connections at once, one request per connection; then
# announcements under GET load, and 304 answers. "Before" is the list built
# from the revision BEFORE (default: the last one that read SQLite and
# rendered on every request); its 256 connections come from 64 addresses (it
# allows 8 per address), those of the list of today from the address given
# as its --proxy, as a reverse proxy in front of it would make them.
# Runs in a network namespace of its own (root): sh bench/listserver.sh [SECONDS]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-3}
before_rev=${BEFORE:-a7bdd89}
if [ "$(id -u)" != 0 ]; then echo "listserver.sh: needs root (a network namespace)" >&2; exit 1; fi
if [ -z "$LIST_BENCH_NS" ]; then
  exec env LIST_BENCH_NS=1 unshare -n sh -c "ip link set lo up && sh '$0' '$seconds'"
fi
sysctl -qw net.ipv4.tcp_tw_reuse=1 net.ipv4.ip_local_port_range="1024 65000" 2>/dev/null || true
sh "$root/tools/build.sh" build >/dev/null
bin="$root/build/bin"

work=$(mktemp -d)
trap 'kill $before_pid $after_pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/src"
git -C "$root" archive "$before_rev" | tar -x -C "$work/src"
cmake -S "$work/src" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRALLOX_TESTS=OFF \
  -DRALLOX_BENCH=OFF >/dev/null
cmake --build "$work/build" -j4 --target listserver >/dev/null
before="$work/build/bin/listserver"
load="$bin/list_load"

cores=$(nproc)
echo "list before ($before_rev) and after, $seconds s per figure, 256 connections, $cores cores"
for entries in 1000 4096; do
  rm -f "$work"/*.db*
  "$before" --port 8301 --db "$work/before.db" >/dev/null &
  before_pid=$!
  "$bin/listserver" --port 8302 --db "$work/after.db" --proxy 127.0.0.1 >/dev/null &
  after_pid=$!
  sleep 1
  "$load" fill 8301 $entries >/dev/null
  "$load" fill 8302 $entries >/dev/null
  sleep 1
  echo "== $entries entries: GET/s, p99 ms (before -> after, ratio)"
  for path in / /servers.json /servers.txt; do
    set -- $("$load" get 8301 $path 256 "$seconds" 64)
    b_rate=$1 b_p99=$3
    set -- $("$load" get 8302 $path 256 "$seconds" 0)
    a_rate=$1 a_p99=$3
    set -- $("$load" get 8302 $path 256 "$seconds" 0 "Accept-Encoding: gzip")
    z_rate=$1 z_p99=$3
    awk -v p="$path" -v br="$b_rate" -v bp="$b_p99" -v ar="$a_rate" -v ap="$a_p99" \
      -v zr="$z_rate" -v zp="$z_p99" 'BEGIN {
        printf "  %-14s %7d/s p99 %7.2f -> %7d/s p99 %6.2f (x%.0f); gzip %7d/s p99 %6.2f (x%.0f)\n",
          p, br, bp, ar, ap, (br > 0 ? ar / br : 0), zr, zp, (br > 0 ? zr / br : 0) }'
  done
  etag=$(printf 'GET /servers.txt HTTP/1.0\r\n\r\n' | python3 -c '
import socket,sys
s=socket.create_connection(("127.0.0.1",8302)); s.sendall(sys.stdin.buffer.read())
d=b""
while True:
    c=s.recv(65536)
    if not c: break
    d+=c
for l in d.split(b"\r\n"):
    if l.lower().startswith(b"etag:"): print(l.split(b":",1)[1].strip().decode())')
  set -- $("$load" get 8302 /servers.txt 256 "$seconds" 0 "If-None-Match: $etag")
  echo "  304 for /servers.txt: $1/s, p50 $2 ms, p99 $3 ms under 256 connections"
  set -- $("$load" get 8302 /servers.txt 1 "$seconds" 0 "If-None-Match: $etag")
  echo "  304 for /servers.txt alone: $1/s, p50 $2 ms, p99 $3 ms"
  # Announcements while 256 connections fetch /servers.json.
  "$load" get 8301 /servers.json 256 "$seconds" 64 >/dev/null &
  g=$!
  set -- $("$load" announce 8301 8 "$seconds")
  b_ann=$1 b_ann99=$3
  wait $g
  "$load" get 8302 /servers.json 256 "$seconds" 0 >/dev/null &
  g=$!
  set -- $("$load" announce 8302 8 "$seconds")
  a_ann=$1 a_ann99=$3
  wait $g
  echo "  announcements under GET load: $b_ann/s p99 $b_ann99 ms -> $a_ann/s p99 $a_ann99 ms"
  kill $before_pid $after_pid
  wait $before_pid $after_pid 2>/dev/null || true
done
