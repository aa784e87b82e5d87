#!/bin/sh
# Prints the lap-time table of the track pack: the compiled-in checkpoint
# row of every track of data/tracks/list.txt driven five laps as the
# optimizer times it, with the commit it was run on (the README holds the
# current table). tools/laptimes.sh [build dir]; builds the laptime program
# there first.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
case $dir in /*) ;; *) dir=$root/$dir ;; esac
cmake -S "$root" -B "$dir" >/dev/null
cmake --build "$dir" --target laptime -j 6 >/dev/null
# The last commit that changed more than documents, which change no time
# (so that the README that holds the table can be committed after it).
commit=$(git -C "$root" log -1 --format=%h -- . ':!*.md')
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no -- . ':!*.md')" ]; then
  commit="$commit+changes"
fi
cd "$root/data"
"$dir/bin/laptime" | LC_ALL=C sort | awk -v commit="$commit" '
  BEGIN {
    print "| track | ticks | seconds | laps done | commit |"
    print "|---|---:|---:|---:|---|"
  }
  { printf "| %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, commit }'
