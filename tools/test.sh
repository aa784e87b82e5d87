#!/bin/sh
# The project's tests.
#   sh tools/test.sh        the whole run, as CI runs it: installs what is
#                           missing, checks the formatting, then builds and
#                           runs every test twice, in a normal build and one
#                           under AddressSanitizer and UndefinedBehaviorSanitizer;
#                           checks the Debian package and its services; runs
#                           the threaded code's tests under ThreadSanitizer and
#                           each fuzz target for a short while.
#   sh tools/test.sh quick  while at work: the formatting, the normal build
#                           and every test not labelled slow (under a minute
#                           on two cores once the build is up to date).
# Warnings are errors in both.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-whole}
case $mode in
  whole | quick) ;;
  *)
    echo "usage: sh tools/test.sh [quick]" >&2
    exit 2
    ;;
esac
jobs=$(nproc 2>/dev/null || echo 2)
[ "$mode" = whole ] && sh "$root/tools/setup.sh"

# Every C++ file of the tree in the committed style.
(cd "$root" && git ls-files '*.cpp' '*.h' | xargs -P "$jobs" -n 50 clang-format --dry-run --Werror)

# The layering: no target is given the whole tree's headers. Each sees its
# own folder and those of the libraries it links (rallox_headers in
# CMakeLists.txt), so that the build fails on a file that includes a folder
# its target does not link; tests/layering plants such includes.
if (cd "$root" && git grep -nE 'include_directories\(.*(PROJECT|CMAKE)_SOURCE_DIR\}[ )"]' -- '*CMakeLists.txt'); then
  echo "the targets above see the whole tree: give them their folders with rallox_headers" >&2
  exit 1
fi

# Tests bind UDP and TCP ports on loopback: where a private network namespace
# can be made, run them there, so that no other process on the machine can hold
# a port they need.
run_ctest() {
  if unshare -n true 2>/dev/null; then
    unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    "$@"
  fi
}

sh "$root/tools/build.sh" build -DRALLOX_TESTS=ON -DRALLOX_BENCH=ON -DRALLOX_WERROR=ON
if [ "$mode" = quick ]; then
  # Most of the tests wait on processes and timers more than they compute:
  # three at a time a core.
  (cd "$root/build" && run_ctest ctest --output-on-failure -j "$((jobs * 3))" -LE slow)
  exit 0
fi
(cd "$root/build" && run_ctest ctest --output-on-failure -j "$jobs")

# The README's first command, on the tree built above: a race of bots that
# ends with the ranking.
run_ctest sh "$root/tools/demo.sh" | grep '^top 1 : '

# The Debian package, built once from the tree and checked unpacked: its race
# binds UDP port 3600 too.
sh "$root/tools/package.sh" build-package >/dev/null
run_ctest sh "$root/tests/package/package_test.sh" "$root"/build-package/rallox_*.deb
# Its services under a real systemd, booted in namespaces of its own.
sh "$root/tests/package/service_test.sh" "$root"/build-package/rallox_*.deb

# The README's first command on a fresh Debian 12 made with debootstrap: it
# installs what the demo needs and no package only the tests need, builds
# and races. Skipped where the machine cannot make one (status 77).
fresh_status=0
sh "$root/bench/fresh_demo.sh" HEAD "$root/build-fresh" || fresh_status=$?
case $fresh_status in
  0) ;;
  77) echo "fresh demo: skipped" ;;
  *) exit "$fresh_status" ;;
esac

sh "$root/tools/build.sh" build-sanitize -DRALLOX_SANITIZE=ON -DRALLOX_BENCH=OFF -DRALLOX_WERROR=ON
(cd "$root/build-sanitize" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  run_ctest ctest --output-on-failure -j "$jobs")

# The threaded code under ThreadSanitizer: the tests of the optimizer's and
# the track maker's workers, the list server's pool, the server's
# heartbeat worker and both programs' metrics threads, and the programs
# they start, built alone in a tree of their own; each test program in a
# network namespace of its own, as many at once as there are cores. Of the
# optimizer program's tests, the one that runs it on threads
# (program:filter).
thread_tests="optimizer_search_test optimizer_parallel_test optimizer_startup_test
  optimizer_record_test optimizer_progress_test
  optimizer_process_test:OptimizerProcess.OneThreadOrManyPrintTheSame tracks_test
  trackmaker_field_test listserver_parts_test listserver_service_test server_heartbeat_test
  listserver_metrics_test"
cmake -S "$root" -B "$root/build-thread" -DRALLOX_THREAD_SANITIZE=ON -DRALLOX_BENCH=OFF \
  -DRALLOX_WERROR=ON >/dev/null
# shellcheck disable=SC2086
cmake --build "$root/build-thread" -j "$jobs" --target $(printf '%s\n' $thread_tests | sed 's/:.*//')
# shellcheck disable=SC2016,SC2086
printf '%s\n' $thread_tests | TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  xargs -P "$jobs" -I{} sh -c '
    log=$(mktemp) && cd "$1/build-thread" || exit 1
    program=${2%%:*} filter=*
    [ "$program" = "$2" ] || filter=${2#*:}
    if unshare -n true 2>/dev/null; then
      unshare -n sh -c "ip link set lo up && exec bin/$program --gtest_filter=$filter" >"$log" 2>&1
    else
      "bin/$program" --gtest_filter="$filter" >"$log" 2>&1
    fi && status=0 || status=$?
    [ "$status" = 0 ] && echo "ThreadSanitizer: $2 passed" || { cat "$log"; echo "ThreadSanitizer: $2 FAILED"; }
    rm -f "$log"
    exit "$status"' sh "$root" {}

# A short run of each fuzz target from its seed corpus (skipped without clang).
sh "$root/tools/fuzz.sh" 10
