#!/bin/sh
# The CPU of a real server with 31 bots, through the SDL_net seam and
# through the batched one, side by side in one run: each server races on
# port 3600 in a network namespace of its own, the bots join, and the
# server's CPU time (user + system, /proc) over a window of the race is
# given per tick and as a share of a core, with the ratio of the two seams.
#   sh bench/server/server_cpu.sh [seconds, default 10] [col|nocol, default col]
# Needs unshare -n (root) and a build in build/.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-10}
col=${2:-col}
bin="$root/build/bin"
[ -x "$bin/server" ] && [ -x "$bin/bot" ] || { echo "build first: $bin/server, $bin/bot" >&2; exit 1; }

# One run, inside the namespace: prints "cpu_us_per_tick share_percent ticks_per_second".
if [ "$1" = "--inside" ]; then
  seam=$2 seconds=$3 col=$4
  ip link set lo up
  cd "$root/data"
  log=/tmp/rallox-cpu-$$.log
  RALLOX_SEAM=$seam "$bin/server" "cpu $seam" 1000 1 private "$col" >"$log" 2>&1 &
  server=$!
  until grep -q '^go$' "$log" 2>/dev/null; do sleep 0.01; done
  go_ns=$(date +%s%N)
  bots=""
  i=0
  while [ $i -lt 31 ]; do
    RALLOX_SEAM=$seam "$bin/bot" 127.0.0.1 3600 0 >/dev/null 2>&1 &
    bots="$bots $!"
    i=$((i + 1))
  done
  sleep 3  # every bot joined and racing
  ticks() { awk '{ print $14 + $15 }' "/proc/$server/stat"; }
  hz=$(getconf CLK_TCK)
  start_cpu=$(ticks); start_ns=$(date +%s%N)
  sleep "$seconds"
  end_cpu=$(ticks); end_ns=$(date +%s%N)
  kill -TERM $server
  wait $server 2>/dev/null || true
  stop_ns=$(date +%s%N)
  for bot in $bots; do kill -TERM "$bot" 2>/dev/null || true; done
  wait
  stopped=$(sed -n 's/^stopped at \([0-9]*\)$/\1/p' "$log")
  joined=$(grep -c ' connected at ' "$log" || true)
  rm -f "$log"
  awk -v c0="$start_cpu" -v c1="$end_cpu" -v t0="$start_ns" -v t1="$end_ns" -v hz="$hz" \
      -v go="$go_ns" -v stop="$stop_ns" -v ticks="$stopped" -v joined="$joined" 'BEGIN {
    wall = (t1 - t0) / 1e9; cpu = (c1 - c0) / hz
    # the tick rate from "go" to the stop, the server tick it stopped at
    rate = ticks / ((stop - go) / 1e9)
    printf "%.1f %.2f %.1f %d\n", cpu / (wall * rate) * 1e6, cpu / wall * 100, rate, joined }'
  exit 0
fi

for seam in sdl_net batched; do
  unshare -n sh "$0" --inside "$seam" "$seconds" "$col" >"/tmp/rallox-cpu-$seam.$$"
done
read sdl_us sdl_share sdl_rate sdl_joined <"/tmp/rallox-cpu-sdl_net.$$"
read bat_us bat_share bat_rate bat_joined <"/tmp/rallox-cpu-batched.$$"
rm -f "/tmp/rallox-cpu-sdl_net.$$" "/tmp/rallox-cpu-batched.$$"
echo "A real server with 31 bots ($col), $seconds s of a race:"
printf "  SDL_net seam   %6.1f us of CPU a tick (%5.2f %% of a core, %5.1f ticks/s, %d joined)\n" \
  "$sdl_us" "$sdl_share" "$sdl_rate" "$sdl_joined"
printf "  batched seam   %6.1f us of CPU a tick (%5.2f %% of a core, %5.1f ticks/s, %d joined)\n" \
  "$bat_us" "$bat_share" "$bat_rate" "$bat_joined"
awk -v a="$sdl_us" -v b="$bat_us" 'BEGIN { printf "  batched / SDL_net %.2f (goal <= 0.60)\n", b / a }'
