#!/bin/sh
# Builds the fuzz targets with clang and libFuzzer in build-fuzz/ and runs
# each for a bounded time from its seed corpus (fuzz/corpus/<target>), with
# the message names as a dictionary. New inputs go to a scratch folder; a
# finding is kept as build-fuzz/findings/<target>/crash-* and makes the
# script fail. Prints one line per target: executions, coverage, findings.
#   tools/fuzz.sh [seconds per target] [target...]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
[ $# -gt 0 ] && shift
targets=${*:-protocol server bot listserver client record}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6
cxx=$(command -v clang++-14 || command -v clang++ || true)
cc=$(command -v clang-14 || command -v clang || true)
if [ -z "$cxx" ] || [ -z "$cc" ]; then
  echo "fuzz: no clang, skipped"
  exit 0
fi

build="$root/build-fuzz"
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
  -DRALLOX_FUZZ=ON -DRALLOX_TESTS=OFF -DRALLOX_BENCH=OFF >/dev/null
for t in $targets; do
  cmake --build "$build" -j "$jobs" --target "fuzz_$t" >/dev/null
done

failed=0
for t in $targets; do
  scratch=$(mktemp -d)
  findings="$build/findings/$t"
  mkdir -p "$findings"
  log="$build/fuzz-$t.log"
  status=0
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 \
    -max_len=4096 -print_final_stats=1 -close_fd_mask=1 \
    -dict="$root/fuzz/rallox.dict" -artifact_prefix="$findings/" \
    "$scratch" "$root/fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(sed -n 's/.*cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \2/p' "$log" | tail -1)
  corpus=$(ls "$scratch" | wc -l)
  crashes=$(ls "$findings" | wc -l)
  echo "fuzz $t: ${execs:-0} executions in ${seconds} s, coverage ${cov% *} edges" \
    "(${cov#* } features), $corpus new inputs, $crashes findings"
  if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ]; then
    failed=1
    grep -E "ERROR|check failed|SUMMARY|Test unit written" "$log" | head -5
  fi
  rm -rf "$scratch"
done
exit $failed
