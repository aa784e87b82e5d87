#!/bin/sh
# Makes the README's pictures of race records: a race of five bots kept by
# the server (RALLOX_RECORDS), then, in a window of an X server of its own
# (Xvfb), that record watched in the client (docs/watch.png), its paths
# drawn by trackview (docs/paths.png), and a practice lap against the
# record's best lap as a ghost (docs/ghost.png). Needs a build
# (tools/build.sh); runs in a private network namespace where it can, so
# that port 3600 is its own.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "$RALLOX_PICTURE_INSIDE" ] && unshare -n true 2>/dev/null; then
  exec unshare -n env RALLOX_PICTURE_INSIDE=1 sh "$0" "$@"
fi
ip link set lo up 2>/dev/null || true
bin="$root/build/bin"
docs="${1:-$root/docs}"
work=$(mktemp -d)
cd "$root/data"
pids=""
trap 'kill $pids 2>/dev/null || true; rm -rf "$work"' EXIT
Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$work/display" 2>/dev/null & pids="$pids $!"
until [ -s "$work/display" ]; do sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
export SDL_AUDIODRIVER=dummy

# Two laps a race, collisions on; the second race is seen whole.
RALLOX_RECORDS="$work/races" "$bin/server" 'pictures' 2 1 private col >"$work/log" 2>&1 &
server=$!
pids="$pids $server"
until grep -q '^go$' "$work/log"; do sleep 0.1; done
# A second apart: a bot draws its colour from the clock's second.
for aleas in 0 300 500 700 1000; do
  "$bin/bot" 127.0.0.1 3600 $aleas >/dev/null 2>&1 & pids="$pids $!"
  sleep 1
done
waited=0
until [ "$(grep -c '^top 1 ' "$work/log")" -ge 2 ]; do
  sleep 1
  waited=$((waited + 1))
  [ $waited -lt 180 ] || { echo "record_pictures: no second race ended" >&2; exit 1; }
done
kill -TERM $server
wait $server 2>/dev/null || true
record=$(ls "$work/races"/*.rec | sed -n 2p)

"$bin/trackview" --record "$record" . "$docs/paths.png"

# The watched race, some seconds after its start, following the second car.
"$bin/client" --watch "$record" & client=$!
xdotool search --sync --name rallox >/dev/null
xdotool key Tab
sleep "${RALLOX_WATCH_SECONDS:-13}"
xdotool key space
sleep 0.5
"$bin/x_screenshot" "$docs/watch.png"
xdotool key Escape
wait $client

# Practice against the record's best lap (on the record's track), the car
# handed to the driver a second after the start, so that the ghost leads.
RALLOX_GHOSTS="$work/ghosts" "$bin/client" --ghost "$record" --practice & client=$!
xdotool search --sync --name rallox >/dev/null
sleep 6.2
xdotool key F1
sleep "${RALLOX_GHOST_SECONDS:-3}"
"$bin/x_screenshot" "$docs/ghost.png"
xdotool key Escape
wait $client
echo "wrote $docs/paths.png $docs/watch.png $docs/ghost.png"
