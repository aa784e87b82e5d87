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
# The bots join once the server has loaded its track and said "go" (or has
# ended, which the wait for the ranking below reports).
ticks=0
until grep -q '^go$' "$log" || ! kill -0 "$pids" 2>/dev/null || [ "$ticks" -ge 100 ]; do
  sleep 0.1
  ticks=$((ticks + 1))
done
# Each bot gets its own random-move frequency, so that the ranking names
# them apart, and its own second of start: a bot draws its colour from a
# random generator seeded with the second it starts in.
i=0
while [ "$i" -lt "$bots" ]; do
  "$root/build/bin/bot" 127.0.0.1 3600 $((i * 500)) >/dev/null 2>&1 &
  pids="$pids $!"
  i=$((i + 1))
  [ "$i" -lt "$bots" ] && sleep 1
done

# The ranking is whole when a "top" line names every bot, or shortly after
# the first (a bot that could not join is not ranked).
ticks=0
status=1
while [ "$ticks" -lt $((limit * 10)) ]; do
  if grep -q '^top ' "$log"; then
    i=0
    until grep -q "^top $bots " "$log" || [ "$i" -ge 10 ]; do
      sleep 0.1
      i=$((i + 1))
    done
    status=0
    break
  fi
  if ! kill -0 "${pids%% *}" 2>/dev/null; then
    break
  fi
  sleep 0.1
  ticks=$((ticks + 1))
done
cat "$log"
[ "$status" -eq 0 ] || echo "demo: no race finished within $limit s" >&2
exit "$status"
