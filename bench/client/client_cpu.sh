#!/bin/sh
# The CPU of the display client in a window of its own X server (Xvfb), in
# one run: racing (a server at network speed 10 with three bots, the
# client's car handed to the checkpoint driver), on the start screen, and on
# the silent screen once the server is gone. The client's CPU time (user +
# system, /proc) over a window of each, as a share of a core. Xvfb's own
# work of showing the frames is not counted.
#   sh bench/client/client_cpu.sh [seconds, default 10]
# Needs a build in build/; runs in a private network namespace where it can.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-10}
bin="$root/build/bin"
[ -x "$bin/client" ] && [ -x "$bin/server" ] && [ -x "$bin/bot" ] ||
  { echo "build first: $bin/client, server, bot" >&2; exit 1; }
if [ -z "$RALLOX_CPU_INSIDE" ] && unshare -n true 2>/dev/null; then
  exec unshare -n env RALLOX_CPU_INSIDE=1 sh "$0" "$@"
fi
ip link set lo up 2>/dev/null || true
cd "$root/data"
log=$(mktemp)
display_file=$(mktemp)
pids=""
trap 'kill $pids 2>/dev/null || true; rm -f "$log" "$display_file"' EXIT
Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$display_file" 2>/dev/null & pids="$pids $!"
until [ -s "$display_file" ]; do sleep 0.1; done
export DISPLAY=":$(cat "$display_file")"
export SDL_AUDIODRIVER=dummy

hz=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# share PID: the share of a core the process takes over the next seconds.
share() {
  c0=$(cpu "$1"); t0=$(date +%s%N)
  sleep "$seconds"
  c1=$(cpu "$1"); t1=$(date +%s%N)
  awk -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v hz="$hz" \
    'BEGIN { printf "%.1f", (c1 - c0) / hz / ((t1 - t0) / 1e9) * 100 }'
}

"$bin/server" 'cpu' 100 10 private col >"$log" 2>&1 & server=$!; pids="$pids $server"
until grep -q '^go$' "$log" 2>/dev/null; do sleep 0.1; done
for aleas in 0 400 800; do
  "$bin/bot" 127.0.0.1 3600 $aleas >/dev/null 2>&1 & pids="$pids $!"
done
"$bin/client" 127.0.0.1 3600 cpu >/dev/null 2>&1 & client=$!; pids="$pids $client"
xdotool search --sync --name rallox >/dev/null
xdotool key F1
sleep 3
racing=$(share $client)

"$bin/client" >/dev/null 2>&1 & start=$!; pids="$pids $start"
sleep 2
start_screen=$(share $start)
kill $start

kill -TERM $server
wait $server 2>/dev/null || true
sleep 8  # the client's wait runs out: the silent screen
silent=$(share $client)

echo "The client's CPU under Xvfb at 1024x768, $seconds s each:"
echo "  racing (network speed 10, 3 bots, the driver)  $racing % of a core"
echo "  start screen                                   $start_screen % of a core"
echo "  silent screen (the server gone)                $silent % of a core"
