#!/bin/sh
# Checks a built Debian package: tests/package/package_test.sh rallox_*.deb
#
# - the files it installs, no more and no fewer, its conffiles and computed
#   dependencies, and lintian's verdict (no error);
# - its programs unpacked into a temporary root, started from elsewhere:
#   rallox-server with three rallox-bot and a rallox-client race a lap to the
#   ranking from the installed data directory, recorded, and rallox-replay
#   runs the record again to the same ranking; rallox-listserver lists a
#   public server;
# - its units pass `systemd-analyze verify` and keep a low exposure score.
#
# The race binds UDP port 3600: run it inside a private network namespace
# (tools/test.sh does).
set -eu
[ $# -eq 1 ] || {
  echo "usage: $0 package.deb" >&2
  exit 2
}
deb=$(readlink -f "$1")
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
pids=""
cleanup() {
  # shellcheck disable=SC2086
  [ -z "$pids" ] || kill $pids 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap 'status=$?; cleanup; exit $status' EXIT
trap 'exit 1' INT TERM
fail() {
  echo "package test: $*" >&2
  exit 1
}
step() { echo "package test: $*"; }

# --- Contents -------------------------------------------------------------
# Programs in /usr/games with a manual page each; the real programs in
# /usr/libexec/rallox; units, settings and Debian's documentation files.
programs="rallox-bot rallox-client rallox-listserver rallox-optimizer rallox-replay rallox-server
  rallox-trackcheck rallox-trackview"
services="rallox-server rallox-server@ rallox-bot@ rallox-listserver"
settings="rallox-bot rallox-listserver rallox-server"
dpkg-deb -c "$deb" >"$work/listing"
{
  for p in $programs; do
    echo "./usr/games/$p"
    echo "./usr/share/man/man6/$p.6.gz"
    echo "./usr/libexec/rallox/${p#rallox-}"
  done
  for u in $services; do echo "./lib/systemd/system/$u.service"; done
  for f in $settings; do echo "./etc/default/$f"; done
  echo ./usr/share/doc/rallox/changelog.gz
  echo ./usr/share/doc/rallox/copyright
  echo ./usr/share/doc/rallox/rallox-firewall.nft
  # The guide to making a track and its example folder.
  echo ./usr/share/doc/rallox/tracks.md
  echo ./usr/share/doc/rallox/tracks-oval-view.png
  echo ./usr/share/doc/rallox/tracks-colours.png
  (cd "$src/docs" && find example -type f | sed 's|^|./usr/share/doc/rallox/|')
  # The whole track pack, as the tree has it.
  (cd "$src/data" && find . -type f | sed 's|^\.|./usr/share/games/rallox|')
} | sort >"$work/expected"
awk '$1 !~ /^d/ { print $6 }' "$work/listing" | sort >"$work/files"
if ! diff -u "$work/expected" "$work/files" >"$work/diff"; then
  cat "$work/diff" >&2
  fail "the package's files differ from the expected ones (- missing, + extra)"
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = rallox ] || fail "package name $(field Package)"
[ "$(field Section)" = games ] || fail "section $(field Section)"
# Dependencies come from dpkg-shlibdeps: the libraries the programs link.
for lib in libc6 libstdc++6 libsdl1.2debian libsdl-image1.2 libsdl-net1.2 libpng16-16 \
  libsqlite3-0 libmicrohttpd12 libcurl4; do
  field Depends | tr ',' '\n' | grep -q "^ *$lib\( \|$\)" || fail "no dependency on $lib: $(field Depends)"
done
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | sort >"$work/conffiles"
for f in $settings; do echo "/etc/default/$f"; done | sort | cmp -s - "$work/conffiles" ||
  fail "conffiles: $(cat "$work/conffiles")"
step "contents as expected ($(wc -l <"$work/files") files, $(wc -c <"$deb") bytes)"

# Lintian: no error (warnings and notes are printed, for a person to read).
status=0
lintian --fail-on error --display-info "$deb" >"$work/lintian" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian" || true
[ "$status" -eq 0 ] || fail "lintian reports errors (status $status)"
step "lintian: no error"

# --- The unpacked programs ----------------------------------------------------
root="$work/root"
dpkg-deb -x "$deb" "$root"
games="$root/usr/games"
data="$root/usr/share/games/rallox"

# Every manual page reads without a warning from groff.
for p in $programs; do
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$root/usr/share/man/man6/$p.6.gz" 2>&1 >/dev/null)
  [ -z "$out" ] || fail "manual page $p: $out"
done

# Run from a directory that is not the data directory: the programs must
# enter it themselves.
mkdir "$work/elsewhere"
cd "$work/elsewhere"

# The optimizer finds the installed catalogue (an unknown track is its own
# message, after the catalogue loaded) and a bad data directory is named.
set +e
"$games/rallox-optimizer" no-such-track 2>"$work/optimizer.err"
status=$?
RALLOX_DATA_DIR="$work/nowhere" "$games/rallox-bot" 127.0.0.1 3600 0 >/dev/null 2>"$work/bot.err"
bad_dir=$?
"$games/rallox-trackview" "$data" first "$work/first.png" >/dev/null 2>"$work/trackview.err"
view=$?
"$games/rallox-trackcheck" "$data" >"$work/trackcheck.out" 2>&1
checked=$?
set -e
[ "$status" -eq 1 ] && grep -qx "Unable to load track no-such-track" "$work/optimizer.err" ||
  fail "optimizer: status $status, $(cat "$work/optimizer.err")"
[ "$bad_dir" -eq 1 ] && grep -q "cannot enter the data directory $work/nowhere" "$work/bot.err" ||
  fail "bot with a missing data directory: status $bad_dir, $(cat "$work/bot.err")"
[ "$view" -eq 0 ] && [ -s "$work/first.png" ] || fail "trackview: status $view, $(cat "$work/trackview.err")"
[ "$checked" -eq 0 ] && grep -qx "$data/tracks/list.txt: 13 tracks, no problem" "$work/trackcheck.out" ||
  fail "trackcheck of the installed pack: status $checked, $(cat "$work/trackcheck.out")"

# One lap with three bots, each with its own random-move frequency so that
# the ranking names them apart; every race recorded.
RALLOX_RECORDS="$work/records" "$games/rallox-server" "package test" 1 1 private nocol \
  >"$work/server.log" 2>&1 &
server=$!
pids="$server"
sleep 0.5
bots=""
for i in 0 1 2; do
  "$games/rallox-bot" 127.0.0.1 3600 $((i * 500)) >"$work/bot$i.log" 2>&1 &
  bots="$bots $!"
  pids="$pids $!"
done
# And a display client on SDL's dummy video driver: it finds its sprites and
# tracks in the installed data.
SDL_VIDEODRIVER=dummy "$games/rallox-client" 127.0.0.1 3600 "package client" \
  >"$work/client.log" 2>&1 &
client=$!
pids="$pids $client"
# The client joins; SIGTERM closes its window: it says "disconnect", the
# server frees its slot, and it ends with status 0.
waited=0
until grep -q '^client [0-9]* connected at .*(pseudo : package client, color : ' "$work/server.log"; do
  [ "$waited" -lt 100 ] || fail "the client did not join: $(cat "$work/client.log")"
  sleep 0.1
  waited=$((waited + 1))
done
kill -TERM "$client"
status=0
wait "$client" || status=$?
[ "$status" -eq 0 ] || fail "client: status $status after SIGTERM: $(cat "$work/client.log")"
slot=$(sed -n 's/^client \([0-9]*\) connected at .*(pseudo : package client, .*/\1/p' "$work/server.log")
waited=0
until grep -q "^client $slot disconnected" "$work/server.log"; do
  [ "$waited" -lt 50 ] || fail "the server did not hear the client leave: $(cat "$work/server.log")"
  sleep 0.1
  waited=$((waited + 1))
done
step "the client joined and left in order"
waited=0
until grep -q '^top 3 : ' "$work/server.log"; do
  kill -0 "$server" 2>/dev/null || {
    cat "$work/server.log" >&2
    fail "the server ended"
  }
  [ "$waited" -lt 900 ] || {
    cat "$work/server.log" >&2
    fail "no race finished within 90 s"
  }
  sleep 0.1
  waited=$((waited + 1))
done
for i in 0 1 2; do
  grep -q "^top [123] : \"Checkpoint\" bot($((i * 500))) - " "$work/server.log" ||
    fail "bot $i not ranked: $(cat "$work/server.log")"
done
# SIGTERM ends each bot in order, as the units stop it.
i=0
for b in $bots; do
  kill -TERM "$b"
  status=0
  wait "$b" || status=$?
  [ "$status" -eq 0 ] && grep -qx quit "$work/bot$i.log" || fail "bot $i: status $status after SIGTERM"
  grep -q '^server asked for track : ' "$work/bot$i.log" || fail "bot $i raced no track"
  i=$((i + 1))
done
# And the server: it tells its players and exits with status 0.
kill -TERM "$server"
status=0
wait "$server" || status=$?
pids=""
[ "$status" -eq 0 ] && grep -q '^stopped at [0-9]*$' "$work/server.log" ||
  fail "server: status $status after SIGTERM: $(tail -3 "$work/server.log")"
step "a race of one lap with three bots ranked in $((waited / 10)).$((waited % 10)) s"

# The race's record, named relative to where the replay is started, runs
# again to the ranking the server logged; the results file names it.
cd "$work"
record=$(ls records | grep '\.rec$' | head -n 1)
[ -n "$record" ] || fail "no record in $(ls records)"
grep -q "\"record\":\"$record\"" records/results.jsonl || fail "results: $(cat records/results.jsonl)"
status=0
"$games/rallox-replay" "records/$record" >"$work/replay.out" 2>"$work/replay.err" || status=$?
grep '^top ' "$work/server.log" | head -n "$(grep -c '^top ' "$work/replay.out")" >"$work/ranking"
[ "$status" -eq 0 ] && [ -s "$work/replay.out" ] && cmp -s "$work/ranking" "$work/replay.out" ||
  fail "replay: status $status, $(cat "$work/replay.out" "$work/replay.err"), the server: $(cat "$work/ranking")"
"$games/rallox-replay" --results records/results.jsonl >"$work/table" 2>&1 ||
  fail "replay --results: $(cat "$work/table")"
grep -q '^first ' "$work/table" || fail "replay --results: $(cat "$work/table")"
[ "$("$games/rallox-replay" --version)" = "replay (rallox) $(field Version)" ] ||
  fail "replay --version: $("$games/rallox-replay" --version)"
cd "$work/elsewhere"
step "the race's record replays to the same ranking"

# The public list from the package: a public server announces itself to it
# before its first race, and the list shows it; SIGTERM stops the list in
# order.
"$games/rallox-listserver" --port 80 --expire 60 --db "$work/list.db" >"$work/list.log" 2>&1 &
list=$!
pids="$list"
waited=0
until grep -q '^listening on port 80' "$work/list.log"; do
  kill -0 "$list" 2>/dev/null && [ "$waited" -lt 100 ] || fail "listserver: $(cat "$work/list.log")"
  sleep 0.1
  waited=$((waited + 1))
done
RALLOX_LIST_HOST=127.0.0.1 "$games/rallox-server" "listed = package & test" 1 1 public nocol \
  >"$work/public.log" 2>&1 &
server=$!
pids="$pids $server"
waited=0
until grep -q '^announcing server... done' "$work/public.log"; do
  kill -0 "$server" 2>/dev/null && [ "$waited" -lt 100 ] || fail "public server: $(cat "$work/public.log")"
  sleep 0.1
  waited=$((waited + 1))
done
python3 -c 'import urllib.request; print(urllib.request.urlopen("http://127.0.0.1/servers.txt", timeout=5).read().decode(), end="")' \
  >"$work/servers.txt"
grep -qx '127.0.0.1 3600 0 listed = package & test' "$work/servers.txt" ||
  fail "the list shows: $(cat "$work/servers.txt")"
kill -TERM "$server" "$list"
status=0
wait "$list" || status=$?
wait "$server" 2>/dev/null || true
pids=""
[ "$status" -eq 0 ] || fail "listserver: status $status after SIGTERM"
step "the list shows the public server"

# --- Units ------------------------------------------------------------------
# systemd-analyze checks the units against the unpacked root (the programs
# they start must be there), with the machine's own units beside them for the
# targets they name. Any message is a failure: unknown keys and bad values
# are only warnings to systemd.
cp -Rn /lib/systemd/system/. "$root/lib/systemd/system/"
units=""
for u in $services; do
  case $u in
  rallox-server@) units="$units ${u}3601.service" ;;
  *@) units="$units ${u}1.service" ;;
  *) units="$units $u.service" ;;
  esac
done
# shellcheck disable=SC2086
out=$(MANPATH="$root/usr/share/man" systemd-analyze verify --root="$root" $units 2>&1) ||
  fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify: $out"
for u in $units; do
  exposure=$(systemd-analyze security --offline=yes --root="$root" "$u" 2>&1 |
    sed -n 's/.*Overall exposure level for [^ ]*: \([0-9.]*\).*/\1/p')
  systemd-analyze security --offline=yes --root="$root" --threshold=20 "$u" >/dev/null 2>&1 ||
    fail "$u: exposure $exposure above 2.0"
  step "$u: verified, exposure $exposure"
done
# The firewall rules of the documentation folder, as nft reads them.
nft -c -f "$root/usr/share/doc/rallox/rallox-firewall.nft" >"$work/nft.log" 2>&1 ||
  fail "rallox-firewall.nft: $(cat "$work/nft.log")"
step "rallox-firewall.nft: nft -c accepts it"
step "passed"
