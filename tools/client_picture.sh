#!/bin/sh
# Makes docs/client.png, the README's picture of a race in the client: a
# server with five bots on the first track, the client in a window of its
# own X server (Xvfb) with its car handed to the checkpoint driver (F1), and
# a screenshot of that window, taken in the client's second race (seen from
# its countdown, so that the head-up line shows the position) once it has
# driven a lap (so that it shows the lap times). Needs a build
# (tools/build.sh) and runs in a private network namespace where it can, so
# that port 3600 is its own.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "$RALLOX_PICTURE_INSIDE" ] && unshare -n true 2>/dev/null; then
  exec unshare -n env RALLOX_PICTURE_INSIDE=1 sh "$0" "$@"
fi
ip link set lo up 2>/dev/null || true
bin="$root/build/bin"
out="${1:-$root/docs/client.png}"
log=$(mktemp)
cd "$root/data"
pids=""
trap 'kill $pids 2>/dev/null || true; rm -f "$log"' EXIT
Xvfb :71 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 & pids="$pids $!"
# Two laps a race, "positions" every 10 ticks as on a real network.
"$bin/server" 'picture' 2 10 private col >"$log" & pids="$pids $!"
sleep 1
# A second apart: a bot draws its colour from the clock's second.
for aleas in 0 200 400 700 1000; do
  "$bin/bot" 127.0.0.1 3600 $aleas >/dev/null 2>&1 & pids="$pids $!"
  sleep 1
done
DISPLAY=:71 SDL_AUDIODRIVER=dummy "$bin/client" 127.0.0.1 3600 you & client=$!
DISPLAY=:71 xdotool search --sync --name rallox >/dev/null
DISPLAY=:71 xdotool mousemove 512 384
sleep 1
DISPLAY=:71 xdotool key F1
# The end of the race joined under way, then the client's (slot 5) first lap
# of the next one.
waited=0
until grep -q "^top 1 " "$log"; do
  sleep 1
  waited=$((waited + 1))
  [ $waited -lt 180 ] || { echo "client_picture: no race ended" >&2; exit 1; }
done
ended=$(grep -n "^top 1 " "$log" | head -1 | cut -d: -f1)
until tail -n +"$ended" "$log" | grep -q "^client 5 : 1 laps"; do
  sleep 1
  waited=$((waited + 1))
  [ $waited -lt 300 ] || { echo "client_picture: the client drove no lap" >&2; exit 1; }
done
sleep "${RALLOX_PICTURE_SECONDS:-3}"
DISPLAY=:71 "$bin/x_screenshot" "$out"
DISPLAY=:71 xdotool key Escape Escape
wait $client
echo "wrote $out"
