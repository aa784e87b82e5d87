#!/bin/sh
# Makes docs/client.png, the README's picture of a race in the client: a
# server with five bots on the first track, the client in a window of its
# own X server (Xvfb) with its car handed to the checkpoint driver (F1), and
# a screenshot of that window. Needs a build (tools/build.sh) and runs in a
# private network namespace where it can, so that port 3600 is its own.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "$RALLOX_PICTURE_INSIDE" ] && unshare -n true 2>/dev/null; then
  exec unshare -n env RALLOX_PICTURE_INSIDE=1 sh "$0" "$@"
fi
ip link set lo up 2>/dev/null || true
bin="$root/build/bin"
out="${1:-$root/docs/client.png}"
cd "$root/data"
pids=""
trap 'kill $pids 2>/dev/null || true' EXIT
Xvfb :71 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 & pids="$pids $!"
"$bin/server" 'picture' 5 1 private col >/dev/null & pids="$pids $!"
sleep 1
# A second apart: a bot draws its colour from the clock's second.
for aleas in 0 0 400 700 1000; do
  "$bin/bot" 127.0.0.1 3600 $aleas >/dev/null 2>&1 & pids="$pids $!"
  sleep 1
done
sleep 1
DISPLAY=:71 "$bin/client" 127.0.0.1 3600 you & client=$!
DISPLAY=:71 xdotool search --sync --name rallox >/dev/null
DISPLAY=:71 xdotool mousemove 512 384
# The countdown of the next race, then a few seconds of racing.
sleep 4
DISPLAY=:71 xdotool key F1
sleep "${RALLOX_PICTURE_SECONDS:-9}"
DISPLAY=:71 "$bin/x_screenshot" "$out"
DISPLAY=:71 xdotool key Escape Escape
wait $client
echo "wrote $out"
