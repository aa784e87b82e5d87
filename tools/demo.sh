#!/bin/sh
# The local race: installs what the demo needs and is missing, builds, starts `server` on
# loopback with a few bots on the track pack, lets one race finish, prints
# the server's log with the ranking and stops everything it started.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
sh "$root/tools/setup.sh" demo
# A tree configured before (by the tests, say) keeps its options; a new one
# builds the programs alone, which is all the demo installs the packages for.
if [ -f "$root/build/CMakeCache.txt" ]; then
  sh "$root/tools/build.sh" build >/dev/null
else
  sh "$root/tools/build.sh" build -DRALLOX_TESTS=OFF -DRALLOX_BENCH=OFF >/dev/null
fi

bots=${RALLOX_DEMO_BOTS:-3}
laps=${RALLOX_DEMO_LAPS:-1}
limit=${RALLOX_DEMO_SECONDS:-150}
log=$(mktemp)
pids=""
cleanup() {
  # shellcheck disable=SC2086
  [ -n "$pids" ] && kill $pids 2>/dev/null
  wait 2>/dev/null
  rm -f "$log"
}
trap cleanup EXIT INT TERM

cd "$root/data"
"$root/build/bin/server" "local demo" "$laps" 1 private nocol >"$log" 2>&1 &
pids="$!"
sleep 1
# Each bot gets its own random-move frequency, so that the ranking names
# them apart, and its own second of start, so that their colours differ.
i=0
while [ "$i" -lt "$bots" ]; do
  "$root/build/bin/bot" 127.0.0.1 3600 $((i * 500)) >/dev/null 2>&1 &
  pids="$pids $!"
  i=$((i + 1))
  [ "$i" -lt "$bots" ] && sleep 1
done

waited=0
status=1
while [ "$waited" -lt "$limit" ]; do
  if grep -q '^top ' "$log"; then
    sleep 1
    status=0
    break
  fi
  if ! kill -0 "${pids%% *}" 2>/dev/null; then
    break
  fi
  sleep 1
  waited=$((waited + 1))
done
cat "$log"
[ "$status" -eq 0 ] || echo "demo: no race finished within $limit s" >&2
exit "$status"
