#!/bin/sh
# Every figure of the project beside its goal, in one run: the benchmarks,
# the races under faults (loss, duplication and reordering, a full server,
# a flood) at full size, and the fuzz targets. Builds first. Run as root for
# the fault races (they make network namespaces of their own and drive
# nftables); elsewhere they are skipped. The fresh-machine demo runs last but
# one (RALLOX_FIGURES_FRESH=0 leaves it out).
#   sh bench/figures.sh [fuzz seconds per target, default 60]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
fuzz_seconds=${1:-60}
sh "$root/tools/build.sh" build -DRALLOX_TESTS=ON -DRALLOX_BENCH=ON >/dev/null
bin="$root/build/bin"

# A benchmark's own summary: the lines after its table.
summary() {
  sed 's/\x1b\[[0-9;]*m//g' | awk '{ l[NR] = $0 } /^BM_/ { last = NR } END { for (i = last + 1; i <= NR; i++) if (l[i] != "") print "  " l[i] }'
}

echo "== benchmarks (ratios measured side by side in one run)"
for b in core_bench server_bench collision_bench record_bench optimizer_bench client_bench seed_bench; do
  [ -x "$bin/$b" ] || continue
  echo "$b:"
  (cd "$root/data" && SDL_VIDEODRIVER=dummy "$bin/$b" 2>&1 | summary) || echo "  $b failed"
done

echo
echo "== host scale (full servers on one core; a real server's CPU with 31 bots, both seams)"
if unshare -n true 2>/dev/null; then
  unshare -n sh -c 'ip link set lo up && exec "$0"' "$bin/host_bench" | sed 's/^/  /' ||
    echo "  host_bench failed"
  sh "$root/bench/server/server_cpu.sh" 10 col | sed 's/^/  /' || echo "  server_cpu.sh failed"
else
  echo "  skipped (needs root for network namespaces)"
fi

# One race run under faults: its figures, the goal beside them and whether
# the test's own checks held.
faults() {
  goal=$1
  filter=$2
  shift 2
  out=$(env "$@" "$bin/network_faults_test" --gtest_filter="$filter" 2>&1) && checks=held || checks=FAILED
  case "$out" in
    *"no network namespace"*) echo "  skipped (needs root for network namespaces)"; return ;;
  esac
  echo "$out" | grep -E '^(loss|duplicates|32 bots|flood)' | sed 's/^/  /'
  echo "  goal: $goal; checks $checks"
}

echo
echo "== five laps of each pack track: its row (tuned) beside a row seeded from its function map"
echo "  (ticks of 7 ms, as the optimizer times them; - : five laps not done within its limit)"
(cd "$root/data" && "$bin/laptime" 2>/dev/null | LC_ALL=C sort >"$root/build/laptime-tuned.txt" &&
  "$bin/laptime" -s 2>/dev/null | LC_ALL=C sort >"$root/build/laptime-seeded.txt" &&
  join "$root/build/laptime-tuned.txt" "$root/build/laptime-seeded.txt" |
  awk '{ printf "  %-9s tuned %6s ticks  seeded %6s ticks (%s laps)", $1, $2, $5, $7
         if ($2 != "-" && $5 != "-") printf "  seeded/tuned %.2fx", $5 / $2
         print "" }') || echo "  laptime failed"

echo
echo "== the client's CPU under Xvfb"
sh "$root/bench/client/client_cpu.sh" 10 | sed 's/^/  /' || echo "  client_cpu.sh failed"

echo
echo "== races under faults (real processes, network namespaces of their own)"
echo "8 bots, 5 races, 10 % loss both ways (nftables on the input hook):"
faults "every race ranks the bots present, no correction, no bot lost (before the players that stay: 3 to 8 lost)" \
  'LossyLink.*' RALLOX_FAULT_BOTS=8 RALLOX_FAULT_RACES=5 RALLOX_FAULT_LOSS_PERCENT=10
echo "8 bots, 5 races, 20 % loss both ways:"
faults "every race ranks all 8, no correction (before: 1 to 4 of 8 left)" \
  'LossyLink.*' RALLOX_FAULT_BOTS=8 RALLOX_FAULT_RACES=5 RALLOX_FAULT_LOSS_PERCENT=20
echo "8 bots, 5 races, 30 % loss both ways:"
faults "every race ranks all 8, no correction; a bot the server drops connects again (the test's own check of no drop may fail here); before: none left after 4 races" \
  'LossyLink.*' RALLOX_FAULT_BOTS=8 RALLOX_FAULT_RACES=5 RALLOX_FAULT_LOSS_PERCENT=30
echo "8 bots, 3 races, udpshim: every track and finish twice, 20 % duplicates, 20 % reordered, 3 ms jitter:"
faults "no bot lost, no correction (before the mends: 3 of 3 bots lost)" \
  'LinkFaults.*' RALLOX_FAULT_BOTS=8 RALLOX_FAULT_RACES=3
echo "32 bots, 3 races, collisions on:"
faults "every race finishes, ticks/s near the 7 ms beat (at most 142.9), resident memory flat" \
  'FullServer.*' RALLOX_FAULT_RACES=3
echo "8 bots racing while one sender floods the server (junk, cut messages, huge pass-overs, connects from 64 ports):"
faults "the race finishes and the beat goes on" 'Flood.*' RALLOX_FAULT_BOTS=8 RALLOX_FAULT_RACES=1

echo
echo "== the README's first command on a fresh Debian 12 (debootstrap, a chroot; downloads the packages)"
if [ "$(id -u)" = 0 ] && command -v debootstrap >/dev/null && [ "${RALLOX_FIGURES_FRESH:-1}" != 0 ]; then
  echo "goal: a race within 40 s, no test-only package asked for"
  sh "$root/bench/fresh_demo.sh" | sed 's/^/  /' || echo "  fresh_demo.sh failed"
else
  echo "  skipped (needs root and debootstrap; RALLOX_FIGURES_FRESH=0 leaves it out)"
fi

echo
echo "== fuzz targets, $fuzz_seconds s each (goal: no finding)"
sh "$root/tools/fuzz.sh" "$fuzz_seconds" | sed 's/^/  /' || true
