#!/usr/bin/env bash
# Black-box tests of Lomvik-check's memory of what it verified (--state FILE): what it remembers,
# the files it refuses and leaves as they were, a run killed at any moment, and the state that
# cannot be written or finds none of its files.
#
#   state_test.sh PATH_TO_LOMVIK PATH_TO_LOMVIK_CHECK
#
# A state is read back with Python's sqlite3 module.
set -u

lomvik=$1
check=$2
runner=()
case "$lomvik" in /*) ;; *) lomvik=$PWD/$lomvik ;; esac
case "$check" in /*) ;; *) check=$PWD/$check ;; esac
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"

stamp() { "$lomvik" "$@" >/dev/null || bad "Lomvik $* failed"; }
run_check() { run "$check" "$@"; }
version=$("$check" --version | head -n 1 | sed 's/.* //')
# run_state ARGS...: run_check, without the line that tells what the run did of its cycle.
run_state() {
  run_check "$@"
  sed -i '/ verified this run/d' "$work/err"
}

# sql STATE QUERY: the rows of a query on a state, one a line, columns by '|'; read only, so that
# the file is left as it is.
sql() {
  python3 - "$1" "$2" <<'EOF'
import sqlite3, sys
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
for row in db.execute(sys.argv[2]):
    print("|".join("" if v is None else str(v) for v in row))
EOF
}

# Two stamped files in folder a.
archive() {
  mkdir -p a
  printf abc >a/x
  printf def >a/y
  stamp -n a/x
  stamp -n a/y
}

if group remember; then
case_ "a new state is said to be new, and remembers each file read whole"
archive
run_state --state=s.db a
expect 0 $'a/x: OK\na/y: OK\n' $'Lomvik-check: new state s.db\n'
[ "$(sql s.db 'select path, size, result, seal, data_crc, verified_at > 0 from files order by path')" = \
  "$PWD/a/x|3|ok|62014|22994|1
$PWD/a/y|3|ok|30491|35361|1" ] || bad "remembered: $(sql s.db 'select * from files')"
[ "$(sql s.db 'pragma application_id; ')" = 1280265558 ] || bad "application id"
[ "$(sql s.db 'pragma journal_mode')" = wal ] || bad "not written ahead"
run_check -s --state=s.db a
expect 0 ""
run_check --state=s.db --json a/x
sed -i 's/"oldest_verified":"[0-9-]*T[0-9:]*Z"/"oldest_verified":"TIME"/' "$work/out"
expect 0 '{"name":"a/x","result":"ok","seal":"f23e","inf_body_crc":"f23e","stamped_data_crc":"59d2","data_crc":"59d2"}
{"summary":true,"files":1,"ok":1,"seal_mismatch":0,"damaged":0,"stale":0,"malformed":0,"unstamped":0,"orphan":0,"unreadable":0,"failed":0,"status":0,"program":"Lomvik-check","version":"'"$version"'","paths":["a/x"],"run_id":null,"shard":null,"limits":null,"expected":1,"verified":1,"complete":true,"interrupted":false,"remaining":0,"oldest_verified":"TIME"}
' "Lomvik-check: 1 file verified this run, 0 left in this cycle, the least recently verified last verified $(grep -o '[0-9-]*T[0-9:]*Z' "$work/err")"$'\n'

case_ "a failing result is remembered with the time it was first found, until it passes"
archive
run_state -s --state=s.db a
printf abX >a/x
touch -d '1 hour ago' a/x
run_state --state=s.db a/x
sed -i 's/ (first found [0-9-]*T[0-9:]*Z)$//' "$work/out"
expect 1 $'a/x: FAILED damaged: inf says 59d2, file has 7c96, not modified since it was stamped\n' \
  $'Lomvik-check: 1 of 1 files failed: 1 damaged\n'
first=$(sql s.db "select failing_since from files where path like '%/a/x'")
[ -n "$first" ] || bad "no time of damage"
sleep 1.1
run_state -s --state=s.db a/x
[ "$(sql s.db "select failing_since, result from files where path like '%/a/x'")" = "$first|damaged" ] ||
  bad "the first time of damage was not kept"
printf abc >a/x
run_state -s --state=s.db a/x
[ "$(sql s.db "select failing_since is null, result from files where path like '%/a/x'")" = "1|ok" ] ||
  bad "a file that passes again is still failing"

case_ "damage is reported with when it was first found, from memory when a limit left it unread"
archive
head -c 1048576 /dev/zero >a/big
stamp -n a/big
run_state -s --state=s.db a
printf abX >a/x
touch -d '1 hour ago' a/x
run_state --state=s.db a
first=$(grep -o 'first found [0-9-]*T[0-9:]*Z' "$work/out")
[ -n "$first" ] && grep -q "^a/x: FAILED damaged: .*($first)$" "$work/out" || bad "$(cat "$work/out")"
# The big file takes the budget: a/x is not read, but its damage is reported and counted.
run_state --state=s.db --max-bytes=300K a
expect 1 "a/x: FAILED damaged ($first; not read this run)"$'\n' \
  $'Lomvik-check: 1 of 1 files failed: 1 damaged\n'
run_check --state=s.db --max-bytes=300K --json a
grep -q '"name":"a/x","result":"damaged".*"first_found":"[0-9-]*T[0-9:]*Z","read":false}' "$work/out" ||
  bad "$(cat "$work/out")"

case_ "a file gone is reported missing by every run until --forget-missing"
archive
run_state -s --state=s.db a
rm a/y
for round in 1 2; do
  run_state --state=s.db a/x a/y.inf
  expect 2 "a/x: OK
a/y.inf: FAILED no data file a/y
$PWD/a/y: FAILED cannot read $PWD/a/y: No such file or directory
" $'Lomvik-check: 2 of 3 files failed: 1 without data file, 1 could not be read\n'
done
# Only under the PATHs: a run on a/x alone does not call a/y missing.
run_state -s --state=s.db a/x
expect 0 ""
run_check --state=s.db --forget-missing a
expect 2 $'a/x: OK\na/y.inf: FAILED no data file a/y\n' "Lomvik-check: 1 file verified this run, 0 left in this cycle, the least recently verified last verified $(grep -o '[0-9-]*T[0-9:]*Z' "$work/err"), 1 missing forgotten"$'\nLomvik-check: 1 of 2 files failed: 1 without data file\n'
run_state --state=s.db a
expect 2 $'a/x: OK\na/y.inf: FAILED no data file a/y\n' $'Lomvik-check: 1 of 2 files failed: 1 without data file\n'
run_check --forget-missing a
expect 2 "" "Lomvik-check: '--forget-missing' needs '--state'"$'\n'"Try 'Lomvik-check --help'."$'\n'

case_ "a file whose data is not read (no inf file) is not recorded as verified"
mkdir a
printf abc >a/x
run_state --state=s.db a/x
sed -i 's/ (first found [0-9-]*T[0-9:]*Z)$//' "$work/out"
expect 2 $'a/x: FAILED no inf file\n' \
  $'Lomvik-check: new state s.db\nLomvik-check: 1 of 1 files failed: 1 without inf file\n'
[ "$(sql s.db 'select count(*) from files where verified_at is not null')" = 0 ] ||
  bad "recorded as verified"

case_ "a run that finds none of the files its state remembers (not mounted)"
archive
run_state -s --state=s.db a
mv a b
run_state --state=s.db b
expect 2 $'b/x: OK\nb/y: OK\n' \
  "Lomvik-check: none of the 2 files that state file s.db remembers was found (is the archive there?)"$'\n'
run_state --state=s.db b
expect 0 $'b/x: OK\nb/y: OK\n'
fi

if group refused; then
case_ "a file that is not Lomvik's state, or is damaged, is refused and left as it was"
archive
run_check -s --state=good.db a
python3 -c 'import sqlite3; sqlite3.connect("other.db").execute("create table t (a)")'
printf 'just text\n' >text
: >empty
cp good.db newer.db
printf '\0\0\0\x09' | dd of=newer.db bs=1 seek=60 conv=notrunc status=none
cp good.db damaged.db
# A page of the table holds garbage.
head -c 4096 /dev/urandom | dd of=damaged.db bs=4096 seek=1 conv=notrunc status=none
cp good.db badjournal.db
printf 'garbage that is no journal of SQLite' >badjournal.db-wal
cp good.db rollback.db
printf 'a rollback journal' >rollback.db-journal
for state in other.db text empty newer.db damaged.db badjournal.db rollback.db; do
  sums_before=$(cat "$state"* | md5sum)
  names_before=$(ls)
  run_check --state="$state" a
  [ "$status" = 2 ] || bad "$state: status $status"
  [ ! -s "$work/out" ] || bad "$state: files were checked"
  grep -q "^Lomvik-check: .*$state" "$work/err" || bad "$state: $(cat "$work/err")"
  [ "$(cat "$state"* | md5sum)" = "$sums_before" ] || bad "$state was changed"
  [ "$(ls)" = "$names_before" ] || bad "$state: files were made"
done
for state in other.db text empty; do
  run_check --state=$state a
  expect 2 "" "Lomvik-check: $state is not a Lomvik state file"$'\n'
done
run_check --state=newer.db --json a
expect 2 '{"summary":true,"files":0,"ok":0,"seal_mismatch":0,"damaged":0,"stale":0,"malformed":0,"unstamped":0,"orphan":0,"unreadable":0,"failed":0,"status":2,"error":"newer.db is the state file of a newer Lomvik","program":"Lomvik-check","version":"'"$version"'","paths":["a"],"run_id":null,"shard":null,"limits":null,"expected":0,"verified":0,"complete":true,"interrupted":false,"remaining":null,"oldest_verified":null}
' $'Lomvik-check: newer.db is the state file of a newer Lomvik\n'

case_ "a state another run holds is refused at once, not waited for"
archive
run_check -s --state=s.db a
python3 - s.db "$check" <<'EOF' >"$work/held" 2>&1
import sqlite3, subprocess, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("pragma locking_mode=exclusive")
db.execute("begin exclusive")
run = subprocess.run([sys.argv[2], "--state=" + sys.argv[1], "a"], capture_output=True, timeout=20)
print(run.returncode, run.stdout.decode(), run.stderr.decode(), end="")
EOF
[ "$(cat "$work/held")" = "2  Lomvik-check: state file s.db is in use by another run" ] ||
  bad "held: $(cat "$work/held")"

case_ "--state needs a value"
archive
run_check --state= a
expect 2 "" $'Lomvik-check: invalid value for \'--state\': \'\'\nTry \'Lomvik-check --help\'.\n'
fi

if group trust; then
if needs root setpriv; then
case_ "a state or journal reached through another user's link is refused"
archive
others=$(copy_for_others "$check")
run_check -s --state=real.db a
ln -s real.db link.db
chown -h nobody link.db
run_check --state=link.db a
expect 2 "" "Lomvik-check: state file link.db: link.db is a link that belongs to another user"$'\n'
ln -s real.db own.db
run_check -s --state=own.db a
expect 0 ""
ln -s /nowhere real.db-wal
run_check --state=real.db a
[ "$status" = 2 ] && grep -q 'real.db-wal is a link' "$work/err" || bad "journal link: $(cat "$work/err")"
rm real.db-wal

case_ "a state that cannot be written ends the run before any file is read"
archive
chmod -R a+rX .
run_check -s --state=s.db a
chmod 644 s.db
run as_nobody "$others" --state=s.db a
[ "$status" = 2 ] && [ ! -s "$work/out" ] && grep -q "state file s.db" "$work/err" ||
  bad "read only: $status $(cat "$work/err")"
else skip "another user's link, a state that cannot be written: $lacking"
fi
fi

if group limits; then
case_ "bad values of the limits, and limits without a state"
archive
for option in --max-bytes --max-duration; do
  for value in abc -5m 10X "" 0 0/3 4/3 1/0 1.5 " 5" 99999999999999999999; do
    run_check --state=s.db "$option=$value" a
    expect 2 "" "Lomvik-check: invalid value for '$option': '$value'"$'\n'"Try 'Lomvik-check --help'."$'\n'
  done
  run_check "$option=1" a
  expect 2 "" "Lomvik-check: '$option' needs '--state'"$'\n'"Try 'Lomvik-check --help'."$'\n'
done
absent s.db

case_ "sizes are powers of 1024, durations seconds to days"
archive
for pair in 1:1 1K:1024 2M:2097152 3G:3221225472 1T:1099511627776; do
  run_check --state=s.db --json --max-bytes="${pair%%:*}" a
  grep -q "\"limits\":{\"max_bytes\":${pair#*:},\"max_duration\":null}" "$work/out" ||
    bad "--max-bytes=${pair%%:*}: $(tail -n 1 "$work/out")"
done
for pair in 90:90 90s:90 15m:900 2h:7200 1d:86400; do
  run_check --state=s.db --json --max-duration="${pair%%:*}" a
  grep -q "\"limits\":{\"max_bytes\":null,\"max_duration\":${pair#*:}}" "$work/out" ||
    bad "--max-duration=${pair%%:*}: $(tail -n 1 "$work/out")"
done

case_ "limited runs cover every file once a cycle, each starting where the last stopped"
mkdir a
for i in 1 2 3 4 5 6; do head -c 300000 /dev/urandom >a/f$i; stamp -n a/f$i; done
seen=""
for round in 1 2 3 4; do
  run_check --state=s.db --max-bytes=500K a
  [ "$status" = 0 ] || bad "round $round: status $status"
  seen="$seen$(cat "$work/out")"$'\n'
done
[ "$(sort <<<"$seen" | sed '/^$/d')" = "$(printf 'a/f%s: OK\n' 1 2 3 4 5 6)" ] ||
  bad "not each file once in a cycle: $seen"
grep -q "0 left in this cycle" "$work/err" || bad "the cycle is not over: $(cat "$work/err")"
run_check --state=s.db --max-bytes=500K a
expect 0 $'a/f1: OK\n' "Lomvik-check: 1 file verified this run, 5 left in this cycle, the least recently verified last verified $(grep -o '[0-9-]*T[0-9:]*Z' "$work/err")"$'; stopped at the limit\n'

case_ "new files take at most half the bytes while older files wait in the rotation"
mkdir a
head -c 100 /dev/zero >a/x
stamp -n a/x
run_check -s --state=s.db a
head -c 1048576 /dev/zero >a/a0
stamp -n a/a0
# One reader, in name order: the new a/a0 first, which may take 300K; then a/x.
run_check -j 1 --state=s.db --max-bytes=600K a
expect 0 $'a/x: OK\n' "Lomvik-check: 1 file verified this run, 1 left in this cycle, the least recently verified last verified $(grep -o '[0-9-]*T[0-9:]*Z' "$work/err")"$'; stopped at the limit\n'
# With no older file waiting, a new one may take it all: the other half of a/a0 in one run.
run_state -j 1 --state=s.db --max-bytes=600K a
expect 0 $'a/a0: OK\n' ""

case_ "a file larger than the budget is verified across runs; a byte rewritten below the offset is read afresh"
mkdir a
head -c 1048576 /dev/urandom >a/big
stamp -n a/big
run_check --state=s.db --max-bytes=300K a
expect 0 "" $'Lomvik-check: new state s.db\nLomvik-check: 0 files verified this run, 1 left in this cycle; stopped at the limit\n'
offset=$(sql s.db 'select resume_offset from files')
[ "$offset" -gt 0 ] && [ "$offset" -lt 1048576 ] || bad "resume offset $offset"
# Two blocks a run: the second run reads the other half, and no more.
run_check --state=s.db --max-bytes=300K a
expect 0 $'a/big: OK\n' "Lomvik-check: 1 file verified this run, 0 left in this cycle, the least recently verified last verified $(grep -o '[0-9-]*T[0-9:]*Z' "$work/err")"$'\n'
[ "$(sql s.db 'select resume_offset, cycle from files')" = "0|1" ] || bad "$(sql s.db 'select * from files')"
# A byte below the offset rewritten, with the times restored: the change time still tells.
run_check -s --state=s.db --max-bytes=300K a
offset=$(sql s.db 'select resume_offset from files')
[ "$offset" -gt 0 ] || bad "not cut short"
touch -r a/big times
printf 'X' | dd of=a/big bs=1 seek=10 conv=notrunc status=none
touch -r times a/big
run_check --state=s.db --max-bytes=4M a
[ "$status" = 1 ] && grep -q '^a/big: FAILED damaged' "$work/out" || bad "rewritten below the offset: $(cat "$work/out")"

case_ "--max-duration: no read begins after the time, and nothing wrong is status 0"
if needs hook; then
mkdir a
for name in a b c; do head -c 300000 /dev/zero >a/$name; stamp -n a/$name; done
# The first read of a/a takes past the second: a/a is cut off there, b and c are not begun.
run on_call read 1 "$PWD/a/a" 'sleep 1.5' "$check" -j 1 --state=s.db --max-duration=1 a
expect 0 "" "Lomvik-check: new state s.db"$'\n'"Lomvik-check: 0 files verified this run, 3 left in this cycle; stopped at the limit"$'\n'
[ "$(sql s.db "select resume_offset > 0 from files where path like '%/a/a'")" = 1 ] ||
  bad "$(sql s.db 'select * from files')"
else skip "--max-duration: $lacking"
fi

case_ "SIGTERM stops the run as a limit would: what was done is kept, status 2, interrupted"
if needs hook; then
mkdir a
head -c 4M /dev/zero >a/big
printf abc >a/small
stamp -n a/big
stamp -n a/small
run_check -s --state=s.db a/small
run on_call read 2 "$PWD/a/big" 'kill -TERM $PPID' "$check" --state=s.db --json a/big a/small
[ "$status" = 2 ] || bad "status $status"
grep -q '"interrupted":true' "$work/out" || bad "not interrupted: $(cat "$work/out")"
grep -q '"name":"a/big"' "$work/out" && bad "an interrupted file was reported"
grep -q 'interrupted$' "$work/err" || bad "$(cat "$work/err")"
[ "$(sql s.db "select count(*) from files where path like '%/big' and verified_at is not null")" = 0 ] ||
  bad "the interrupted file is remembered as verified"
else skip "SIGTERM in a read: $lacking"
fi
fi

if group killed; then
case_ "a run killed at any moment leaves its state whole; the next run goes on with it"
mkdir a
for i in $(seq 1 300); do printf '%s' "$i" >a/$i; done
head -c 64M /dev/zero >a/zzbig
for file in a/*; do stamp -n "$file"; done
for delay in 0.05 0.2 0.4; do
  "$check" -s --state=s.db a &
  sleep $delay
  kill -9 $! 2>/dev/null
  wait $! 2>/dev/null
  [ "$(sql s.db 'pragma integrity_check')" = ok ] || bad "killed after $delay s: not whole"
  [ "$(sql s.db "select count(*) from files where result != 'ok'")" = 0 ] || bad "a wrong result"
done
run_check -s --state=s.db a
expect 0 ""
[ "$(sql s.db 'select count(*) from files where verified_at is not null')" = 301 ] ||
  bad "not every file remembered"
fi

finish_tests
