#!/usr/bin/env bash
# Black-box tests of Lomvik-stamp: every byte it writes is what Lomvik writes for that file, and
# each case of what it finds is told and ends with its status.
#
#   stamp_test.sh PATH_TO_LOMVIK PATH_TO_LOMVIK_CHECK PATH_TO_LOMVIK_STAMP [RUNNER...]
#
# LOMVIK_TEST_WINDOWS=1: a Windows build, whose text output ends lines with CR LF and whose folder
# search names files with backslashes; cases that need POSIX names or files are left out.
set -u

lomvik=$1
check=$2
stamp=$3
shift 3
runner=("$@")
for program in lomvik check stamp; do
  case "${!program}" in /*) ;; *) printf -v "$program" '%s' "$PWD/${!program}" ;; esac
done
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"

run_stamp() { run "${runner[@]}" "$stamp" "$@"; }

# as_lomvik FILE DATA INF [OPTION...]: FILE holds what Lomvik, run with OPTIONS, writes for a data
# file holding DATA and an inf file holding INF (none when INF is "-").
as_lomvik() {
  local file=$1 data=$2 inf=$3
  shift 3
  rm -rf "$work/lomvik"
  mkdir "$work/lomvik"
  printf '%s' "$data" >"$work/lomvik/d"
  [ "$inf" = - ] || printf '%s' "$inf" >"$work/lomvik/d.inf"
  (cd "$work/lomvik" && "${runner[@]}" "$lomvik" "$@" d >/dev/null) || bad "Lomvik $* failed"
  cmp -s "$work/lomvik/d.inf" "$file" || {
    bad "$file holds:"; od -c "$file" | head -n 5
    echo "where Lomvik $* writes:"; od -c "$work/lomvik/d.inf" | head -n 5
  }
}

# A data file given new content after it was stamped: its inf file is dated an hour before. And
# damage that leaves the data file's time alone: it is dated two hours before.
newer() {
  printf '%s' "$2" >"$1"
  touch -d '1 hour ago' "$1.inf"
}
damaged() {
  printf '%s' "$2" >"$1"
  touch -d '2 hours ago' "$1"
}

# --- each case of what is found, and what is written -------------------------------------------

summary() { # summary FAILED FILES COUNTS: "Lomvik-stamp: 1 of 2 files failed: 1 damaged"
  printf 'Lomvik-stamp: %s of %s files failed: %s\n' "$@"
}

case_ "no inf file: created, as Lomvik -n writes it"
printf abc >d
run_stamp d
expect 0 $'d: created\n'
as_lomvik d.inf abc - -n

case_ "unchanged: nothing is written"
printf abc >d
"${runner[@]}" "$lomvik" -n d
touch -d '4 hours ago' d
touch -d '3 hours ago' d.inf
before=$(stat -c %Y d.inf)
run_stamp d
expect 0 $'d: unchanged\n'
holds d.inf $'f23e59d2\n'
[ "$(stat -c %Y d.inf)" = "$before" ] || bad "the inf file was written"
# A data file written again with the same bytes: its inf file is given a later time, so that its
# time tells again whether the data file changes after it (and a make rule settles).
touch -d '2 hours ago' d
run_stamp d
expect 0 $'d: unchanged\n'
holds d.inf $'f23e59d2\n'
[ "$(stat -c %Y d.inf)" -gt "$(stat -c %Y d)" ] || bad "the inf file's time was not made later"

for tail in $'\n' " release notes"$'\r\n' ""; do
  case_ "modified after its inf file: bytes 0-7 written and sealed, as Lomvik does, the tail '$tail' kept"
  printf '0000%s%s' 59d2 "$tail" >d.inf
  "${runner[@]}" "$lomvik" -i d
  newer d abd
  inf=$(cat d.inf; echo x)
  run_stamp d
  expect 0 $'d: updated\n'
  as_lomvik d.inf abd "${inf%x}"
done

case_ "not modified since its inf file: damaged, nothing written"
printf abc >d
"${runner[@]}" "$lomvik" -n d
damaged d abd
run_stamp d
expect 1 $'d: FAILED damaged: inf says 59d2, file has 4401, not modified since it was stamped\n' "$(summary 1 1 '1 damaged')"$'\n'
holds d.inf $'f23e59d2\n'
# Changed at the very time of its inf file (in the same tick of the clock) is changed after it: a
# stamp is always made later than its data file.
touch -r d.inf d
run_stamp d
expect 0 $'d: updated\n'
as_lomvik d.inf abd $'f23e59d2\n'

case_ "a wrong seal, the data CRC right: nothing written"
printf abc >d
printf 'f23e59d2 edited\n' >d.inf
run_stamp d
expect 1 $'d: FAILED seal: inf says f23e, inf file has ac3b\n' "$(summary 1 1 '1 with a wrong seal')"$'\n'
holds d.inf $'f23e59d2 edited\n'

for content in 'f23e59d' 'F23E59D2' ''; do
  case_ "a malformed inf file ('$content'): nothing written"
  printf abc >d
  printf '%s' "$content" >d.inf
  run_stamp d
  if [ ${#content} -lt 8 ]; then why="shorter than 8 bytes"; else why="bytes 0-7 are not lowercase hexadecimal digits"; fi
  expect 1 "d: FAILED malformed d.inf: $why"$'\n' "$(summary 1 1 '1 malformed')"$'\n'
  holds d.inf "$content"
done

case_ "--force writes over damage, a wrong seal and a malformed inf file"
mkdir f
printf abc >f/damaged
"${runner[@]}" "$lomvik" -n f/damaged
damaged f/damaged abd
printf abc >f/seal
printf 'f23e59d2 edited\n' >f/seal.inf
printf abc >f/short
printf 'F23E' >f/short.inf
run_stamp --force f
expect 0 "f${sep}damaged: updated
f${sep}seal: updated
f${sep}short: updated
"
as_lomvik f/damaged.inf abd $'f23e59d2\n'
as_lomvik f/seal.inf abc $'f23e59d2 edited\n'
as_lomvik f/short.inf abc - -n

case_ "-n: every data file gets a new inf file, tails lost"
printf abc >d
printf 'ABCD1234 old tail\n' >d.inf
run_stamp -n d
expect 0 $'d: created\n'
as_lomvik d.inf abc - -n

case_ "-i: only wrong seals are mended, data files are not read"
printf 'ffff59d2 tail\n' >a.inf
printf 'f23e59d2\n' >b.inf
printf abc >c
printf 'zzzz59d2\n' >d.inf
run_stamp -i a b c d
expect 2 $'a: resealed\nb: unchanged\nc: FAILED no inf file\nd: FAILED malformed d.inf: bytes 0-7 are not lowercase hexadecimal digits\n' \
  "$(summary 2 4 '1 malformed, 1 without inf file')"$'\n'
as_lomvik a.inf unused $'ffff59d2 tail\n' -i
holds b.inf $'f23e59d2\n'
absent c.inf
holds d.inf $'zzzz59d2\n'
# --force reseals a malformed one all the same, as Lomvik -i does.
run_stamp -i --force d
expect 0 $'d: resealed\n'
as_lomvik d.inf unused $'zzzz59d2\n' -i

case_ "--dry-run: nothing is written, each line says what would be done"
printf abc >new
printf abc >old
"${runner[@]}" "$lomvik" -n old
newer old abd
run_stamp --dry-run new old
expect 0 $'new: created (dry run)\nold: updated (dry run)\n'
absent new.inf
holds old.inf $'f23e59d2\n'

# --- one vocabulary ------------------------------------------------------------------------------

# same_words WHAT STAMP_OPTION PATH...: Lomvik-check and Lomvik-stamp (with STAMP_OPTION, "-" for
# none) say the same of the PATHs, in text and in JSON, with the same status and summary.
same_words() {
  local what=$1 option=$2 format
  shift 2
  for format in text --json; do
    local check_args=("$@") stamp_args=("$@")
    [ "$format" = text ] || { check_args=(--json "$@"); stamp_args=(--json "$@"); }
    [ "$option" = - ] || stamp_args=("$option" "${stamp_args[@]}")
    "${runner[@]}" "$check" "${check_args[@]}" >"$work/check.out" 2>"$work/check.err"
    local check_status=$?
    "${runner[@]}" "$stamp" "${stamp_args[@]}" >"$work/stamp.out" 2>"$work/stamp.err"
    local stamp_status=$?
    # The summary objects count what each program can meet: the lines before them are compared.
    if [ "$format" = --json ]; then
      sed -i '$d' "$work/check.out" "$work/stamp.out"
    fi
    sed -i 's/^Lomvik-check: //' "$work/check.err"
    sed -i 's/^Lomvik-stamp: //' "$work/stamp.err"
    if [ $check_status != $stamp_status ] || ! cmp -s "$work/check.out" "$work/stamp.out" ||
      ! cmp -s "$work/check.err" "$work/stamp.err" || [ ! -s "$work/check.out" ]; then
      bad "$what ($format): Lomvik-check said (status $check_status)"
      cat -v "$work/check.out" "$work/check.err"
      echo "and Lomvik-stamp (status $stamp_status)"
      cat -v "$work/stamp.out" "$work/stamp.err"
    else
      passed=$((passed + 1))
    fi
  done
}

case_ "one vocabulary: what both programs meet, they say in the same words, with the same status"
printf abc >seal
printf 'f23e59d2 edited\n' >seal.inf
same_words "a wrong seal" - seal
printf abd >damaged
printf 'f23e59d2\n' >damaged.inf
touch -d '2 hours ago' damaged
same_words "damage" - damaged
printf abd >both
printf '0000ffff\n' >both.inf
touch -d '2 hours ago' both
same_words "damage and a wrong seal" - both
for content in XYZ F23E59D2; do
  printf abc >malformed
  printf '%s' "$content" >malformed.inf
  same_words "a malformed inf file ($content)" - malformed
done
printf 'f23e59d2\n' >orphan.inf
same_words "an inf file without its data file, named" - orphan.inf
mkdir folder
printf 'f23e59d2\n' >folder/orphan.inf
same_words "an inf file without its data file, found" - folder
printf abc >unstamped
same_words "no inf file (Lomvik-stamp -i)" -i unstamped
same_words "no file at all" - missing
printf abc >own
ln own own.inf
same_words "an inf file that is its data file" - own
mkdir dir.inf
printf abc >dir
same_words "a folder for an inf file" - dir
absent orphan.inf.inf
absent unstamped.inf
if ! windows; then
  mkfifo fifo
  printf 'f23e59d2\n' >fifo.inf
  same_words "a FIFO named" - fifo
  mkdir claimed
  mkfifo claimed/fifo
  printf 'f23e59d2\n' >claimed/fifo.inf
  same_words "a FIFO that an inf file claims" - claimed
fi

# --- options both programs share ---------------------------------------------------------------

run_check() { run "${runner[@]}" "$check" "$@"; }

case_ "--exclude and --exclude-from leave out the same files and folders in both programs"
mkdir -p s/.git/objects s/sub
printf x >s/.git/objects/o
printf a >s/a.bin
printf l >s/build.log
printf b >s/sub/b.bin
# A Windows driver's inf file: no inf file of a data file of ours.
printf 'f23e59d2\n' >s/driver.inf
if ! windows; then
  # Inside a folder that is left out, even what would fail is never met.
  mkfifo s/.git/fifo
  printf 'f23e59d2\n' >s/.git/fifo.inf
fi
run_stamp --exclude .git --exclude '*.log' --exclude driver.inf s
expect 0 "s${sep}a.bin: created
s${sep}sub${sep}b.bin: created
"
absent s/.git/objects/o.inf
absent s/build.log.inf
printf '.git\n*.log\r\n\ndriver.inf\n' >excludes
run_check --unstamped --exclude-from excludes s
expect 0 "s${sep}a.bin: OK
s${sep}sub${sep}b.bin: OK
"
run_stamp --exclude-from excludes --dry-run s
expect 0 "s${sep}a.bin: unchanged
s${sep}sub${sep}b.bin: unchanged
"
# Without them, the leftovers show.
run_check --unstamped s
[ "$status" = 2 ] && grep -q 'driver.inf: FAILED no data file' "$work/out" &&
  grep -q 'build.log: FAILED no inf file' "$work/out" && passed=$((passed + 1)) ||
  bad "without --exclude: status $status, $(cat "$work/out")"
run_stamp --exclude-from missing-list s
expect 2 "" $'Lomvik-stamp: cannot read missing-list: No such file or directory\n'

case_ "-z ends each line with a NUL and leaves names as they are; -j caps the readers"
mkdir z
printf abc >z/a
printf abc >"z/b c"
if ! windows; then printf abc >$'z/new\nline'; fi
run_stamp -q z
run_stamp -z -j 1 z
# NUL ends the lines, with no line end of the platform's.
if windows; then
  printf 'z\\a: unchanged\0z\\b c: unchanged\0' >"$work/want"
else
  printf 'z/a: unchanged\0z/b c: unchanged\0z/new\nline: unchanged\0' >"$work/want"
fi
cmp -s "$work/want" "$work/out" && [ "$status" = 0 ] && passed=$((passed + 1)) ||
  { bad "-z:"; od -c "$work/out" | head -n 5; }
run_check -zq -j 2 z
expect 0 ""

if ! windows && [ -e /dev/full ]; then
  case_ "standard output that cannot be written: every file done, status 2, and said"
  printf abc >a
  for program in stamp check; do
    "${runner[@]}" "${!program}" a >/dev/full 2>"$work/err"
    status=$?
    [ "$program" = stamp ] && holds a.inf $'f23e59d2\n'
    name=Lomvik-$program
    printf '%s: write error: No space left on device\n' "$name" >"$work/want"
    [ "$status" = 2 ] && cmp -s "$work/want" "$work/err" && passed=$((passed + 1)) ||
      bad "$name >/dev/full: status $status, $(cat "$work/err")"
    "${runner[@]}" "${!program}" a >&- 2>"$work/err"
    status=$?
    [ "$status" = 2 ] && [ -s "$work/err" ] && passed=$((passed + 1)) ||
      bad "$name >&-: status $status, $(cat "$work/err")"
  done
fi

# --- a folder, and what a search leaves alone ---------------------------------------------------

case_ "a folder: every regular file but inf files, in name order; a failure does not stop the run"
mkdir -p rel/sub
printf abc >rel/a.bin
printf abc >rel/b.bin
printf 'F23E59D2\n' >rel/b.bin.inf
printf 123456789 >rel/sub/c.bin
printf x >rel/.inf
mkdir rel/d.bin.inf
printf abc >rel/d.bin
run_stamp rel
expect 2 "rel${sep}a.bin: created
rel${sep}b.bin: FAILED malformed rel${sep}b.bin.inf: bytes 0-7 are not lowercase hexadecimal digits
rel${sep}d.bin: FAILED rel${sep}d.bin.inf is not a regular file
rel${sep}sub${sep}c.bin: created
" "$(summary 2 4 '1 malformed, 1 could not be read')"$'\n'
absent rel/.inf.inf
run_stamp -q rel
expect 2 "rel${sep}b.bin: FAILED malformed rel${sep}b.bin.inf: bytes 0-7 are not lowercase hexadecimal digits
rel${sep}d.bin: FAILED rel${sep}d.bin.inf is not a regular file
" "$(summary 2 4 '1 malformed, 1 could not be read')"$'\n'
run_stamp -s rel
expect 2 ""

case_ "--exclude: by name, or by the path below the PATH"
mkdir -p rel/build rel/keep
for file in a.bin a.map build/b.bin keep/c.map; do printf x >"rel/$file"; done
run_stamp --exclude '*.map' --exclude=build/* rel
expect 0 "rel${sep}a.bin: created
"
absent rel/a.map.inf
absent rel/build/b.bin.inf
run_stamp --exclude '[!k]*/*' rel
expect 0 "rel${sep}a.bin: unchanged
rel${sep}a.map: created
rel${sep}keep${sep}c.map: created
"

case_ "each data file is stamped once, at its first mention"
mkdir -p rel/sub
printf abc >rel/a
printf abc >rel/sub/b
printf abc >rel/c.map
run_stamp --exclude '*.map' rel/* rel rel/sub/b rel/c.map
expect 0 "rel/a: created
rel/c.map: created
rel/sub${sep}b: created
"
# A file that a search left alone is stamped when it is named.
printf abc >rel/sub/b.map
run_stamp --exclude '*.map' rel rel/sub/b.map
expect 0 "rel${sep}a: unchanged
rel${sep}sub${sep}b: unchanged
rel/sub/b.map: created
"

case_ "a named inf file stands for its data file; a name that is no file is a failure"
printf abc >d
run_stamp d.inf missing
expect 2 $'d: created\nmissing: FAILED cannot read missing: No such file or directory\n' "$(summary 1 2 '1 could not be read')"$'\n'

case_ "--files0-from: the PATHs from a file or from standard input"
mkdir sub
printf abc >sub/a
printf abc >'b c'
printf 'sub\0b c' >list
run_stamp --files0-from list
expect 0 "sub${sep}a: created
b c: created
"
printf 'b c\0' | "${runner[@]}" "$stamp" --files0-from=- >"$work/out" 2>"$work/err"
status=$?
expect 0 $'b c: unchanged\n'
run_stamp --files0-from list sub
expect 2 "" $'Lomvik-stamp: PATHs cannot be given with --files0-from\nTry \'Lomvik-stamp --help\'.\n'

case_ "the command line"
run_stamp
expect 2 "" $'Lomvik-stamp: no PATH given\nTry \'Lomvik-stamp --help\'.\n'
run_stamp -x d
expect 2 "" $'Lomvik-stamp: unknown option \'-x\'\nTry \'Lomvik-stamp --help\'.\n'
run_stamp --exclude
expect 2 "" $'Lomvik-stamp: option \'--exclude\' needs a value\nTry \'Lomvik-stamp --help\'.\n'
run_stamp --version
expect 0 "Lomvik-stamp (Lomvik) 1.2.0
Copyright (C) 2026 The Lomvik authors.
License MIT: <https://opensource.org/license/mit>.
This is free software: you are free to change and redistribute it.
There is NO WARRANTY, to the extent permitted by law.
"
mkdir empty
run_stamp empty
expect 2 "" $'Lomvik-stamp: no files found\n'
printf abc >-n
run_stamp -- -n
expect 0 $'-n: created\n'
run_stamp -qn -- -n
expect 0 ""
run_stamp -h
[ "$status" = 0 ] && grep -q '^Usage: Lomvik-stamp' "$work/out" && passed=$((passed + 1)) ||
  bad "-h"

if needs python3; then
  case_ "--json: one object per file, with the CRCs as found, and the totals"
  mkdir rel
  printf abc >rel/a
  printf abc >rel/b
  "${runner[@]}" "$lomvik" -n rel/b
  damaged rel/b abd
  run_stamp --json rel
  [ "$status" = 1 ] || bad "--json: status $status, expected 1"
  if python3 - "$work/out" "$sep" >"$work/json" 2>&1 <<'PYTHON'; then passed=$((passed + 1)); else bad "--json: $(cat "$work/json")"; fi
import json, sys
out, sep = sys.argv[1], sys.argv[2]
a, b, summary = [json.loads(line) for line in open(out, "rb").read().splitlines()]
assert a == {"name": "rel" + sep + "a", "result": "created", "data_crc": "59d2"}, a
assert b == {"name": "rel" + sep + "b", "result": "damaged", "seal": "f23e", "inf_body_crc": "f23e",
             "stamped_data_crc": "59d2", "data_crc": "4401", "modified_after_stamp": False,
             "reason": "damaged: inf says 59d2, file has 4401, not modified since it was stamped"}, b
assert summary == {"summary": True, "files": 2, "created": 1, "updated": 0, "unchanged": 0,
                   "resealed": 0, "seal_mismatch": 0, "damaged": 1, "malformed": 0,
                   "unstamped": 0, "orphan": 0, "unreadable": 0, "unwritable": 0, "removed": 0,
                   "failed": 1, "durable": True, "status": 1}, summary
PYTHON
  run_stamp --json --dry-run -q rel/a
  expect 0 $'{"summary":true,"files":1,"created":0,"updated":0,"unchanged":1,"resealed":0,"seal_mismatch":0,"damaged":0,"malformed":0,"unstamped":0,"orphan":0,"unreadable":0,"unwritable":0,"removed":0,"failed":0,"durable":true,"dry_run":true,"status":0}\n'
else skip "--json: $lacking"
fi

# --- the guarantees of Lomvik ---------------------------------------------------------------------

case_ "the inf file is never the data file"
printf abc >own
ln own own.inf
run_stamp own
expect 2 $'own: FAILED own.inf is the data file\n' "$(summary 1 1 '1 could not be read')"$'\n'
holds own abc

if ! windows; then
  case_ "only regular files are read: a search leaves anything else alone, a named one fails"
  mkdir s
  printf abc >s/good
  mkfifo s/fifo
  ln -s /dev/zero s/zero
  ln -s good s/link
  timeout 60 "${runner[@]}" "$stamp" s >"$work/out" 2>"$work/err"
  status=$?
  expect 0 "s/good: created
s/link: created
"
  holds s/link.inf $'f23e59d2\n'
  timeout 60 "${runner[@]}" "$stamp" s/fifo s/zero >"$work/out" 2>"$work/err"
  status=$?
  expect 2 $'s/fifo: FAILED not a regular file\ns/zero: FAILED not a regular file\n' "$(summary 2 2 '2 could not be read')"$'\n'

  if needs flock; then
    case_ "an inf file another program keeps locked fails after the wait, the rest is stamped"
    for name in a b c; do printf abc >"$name"; done
    printf 'f23e59d2\n' >b.inf
    exec 8<b.inf
    flock 8
    timeout 60 "${runner[@]}" "$stamp" a b c >"$work/out" 2>"$work/err"
    status=$?
    exec 8<&-
    expect 2 $'a: created\nb: FAILED b.inf is locked by another process\nc: created\n' "$(summary 1 3 '1 could not be read')"$'\n'
  else skip "an inf file another program keeps locked: $lacking"
  fi

  if needs hook; then
    # Memory runs out in the middle of a run: with --json the run still ends with its summary
    # line, which counts what was reported before, says why and, for a stamp, claims nothing
    # durable.
    for program in check stamp; do
      case_ "out of memory under --json ends with the JSON summary (Lomvik-$program)"
      mkdir many
      for i in $(seq 10 49); do printf abc >many/f$i; printf 'f23e59d2\n' >many/f$i.inf; done
      on_call read 10 "" no-memory run "${!program}" --json many
      last=$(tail -n 1 "$work/out")
      case "$last" in
        '{"summary":true,"files":'"$(grep -c '"name"' "$work/out")"',"'*'"status":2,"error":"out of memory"'*) ;;
        *) bad "last line: $last" ;;
      esac
      [ $program = check ] || [[ "$last" == *'"durable":false'* ]] || bad "durable: $last"
      [ $program = stamp ] || [[ "$last" == *'"complete":false'* ]] || bad "complete: $last"
      [ "$status" = 2 ] || bad "status $status"
      grep -qx "Lomvik-$program: out of memory" "$work/err" || bad "standard error: $(cat "$work/err")"
      passed=$((passed + 1))
    done
  else skip "out of memory under --json: $lacking"
  fi

  if needs flock; then
    # What a stamp killed while making an inf file leaves: its passing name, which looks like a
    # data file without an inf file, and may hold a whole inf file.
    case_ "a file a killed stamp left is never taken for a data file; abandoned, it is removed"
    printf abc >a
    printf 'f23e59d2\n' >a.inf
    for left in .a.inf.4321-0 .a.inf.4321-1 .a.inf.4321-2; do printf 'f23e59d2\n' >"$left"; done
    printf 'f23e59d2\n' >.a.inf.4321-0.inf            # stamped by an earlier version: nobody's
    touch -d '2 minutes ago' .a.inf.4321-0 .a.inf.4321-1 # -2 is being written: too recent
    printf abc >.a.2024-01                             # a user's file, dated
    run "${runner[@]}" "$check" --unstamped .
    expect 2 $'./.a.2024-01: FAILED no inf file\n./a: OK\n' "Lomvik-check: 1 of 2 files failed: 1 without inf file"$'\n'
    run_stamp --dry-run .
    expect 0 $'./.a.2024-01: created (dry run)\n./.a.inf.4321-0: removed (dry run)\n./.a.inf.4321-1: removed (dry run)\n./a: unchanged\n'
    holds .a.inf.4321-0 $'f23e59d2\n'
    rm .a.2024-01
    # -1 is still locked, as by the stamp that is making it.
    exec 8<.a.inf.4321-1
    flock 8
    run_stamp --json .
    exec 8<&-
    expect 0 '{"name":"./.a.inf.4321-0","result":"removed"}
{"name":"./a","result":"unchanged","seal":"f23e","inf_body_crc":"f23e","stamped_data_crc":"59d2","data_crc":"59d2"}
{"summary":true,"files":2,"created":0,"updated":0,"unchanged":1,"resealed":0,"seal_mismatch":0,"damaged":0,"malformed":0,"unstamped":0,"orphan":0,"unreadable":0,"unwritable":0,"removed":1,"failed":0,"durable":true,"status":0}
'
    absent .a.inf.4321-0
    holds .a.inf.4321-1 $'f23e59d2\n'
    holds .a.inf.4321-2 $'f23e59d2\n'
    holds .a.inf.4321-0.inf $'f23e59d2\n'
  else skip "a file a killed stamp left: $lacking"
  fi

  if needs root; then
    # A dry run refuses the links as the real run does, and so predicts what it will do.
    for dry_run in "" --dry-run; do
      case_ "another user's link as the inf file: nothing written, nothing created ${dry_run:-(real run)}"
      printf abc >a
      printf abc >b
      printf 'secret\n' >victim
      ln -s "$PWD/victim" a.inf
      ln -s "$PWD/nowhere" b.inf
      chown -h 65534 a.inf b.inf
      run_stamp $dry_run a b
      expect 2 $'a: FAILED a.inf is a link that belongs to another user\nb: FAILED b.inf is a link that belongs to another user\n' "$(summary 2 2 '2 could not be read')"$'\n'
      holds victim $'secret\n'
      absent nowhere
    done

    # The file system's own refusal is not the refusal of another user's link.
    for attribute in +i +a; do
      case_ "an inf file made chattr $attribute cannot be written, and says the system's reason"
      printf abd >a
      printf 'f23e59d2\n' >a.inf
      touch -d '2020-01-01' a.inf
      if chattr "$attribute" a.inf 2>/dev/null; then
        run_stamp a
        chattr "-${attribute#+}" a.inf
        expect 2 $'a: FAILED cannot write a.inf: Operation not permitted\n' "$(summary 1 1 '1 could not be written')"$'\n'
        holds a.inf $'f23e59d2\n'
      else skip "an inf file made chattr $attribute: this file system has no such attribute"
      fi
    done

    case_ "the user's own link as the inf file, to a file or to where one is made"
    printf abc >a
    mkdir store
    ln -s store/a.inf a.inf
    run_stamp a
    expect 0 $'a: created\n'
    holds store/a.inf $'f23e59d2\n'
  else skip "another user's link as the inf file, and the user's own: $lacking"
  fi

  if needs root native unsanitized strace; then
    case_ "what was written cannot be made durable: status 2, and the folder named"
    mkdir rel
    printf abc >rel/a
    strace -f -qq -o /dev/null -e trace=syncfs -e inject=syncfs:error=EIO \
      "$stamp" rel >"$work/out" 2>"$work/err"
    status=$?
    expect 2 $'rel/a: created\n' $'Lomvik-stamp: cannot make the stamps in rel durable: Input/output error\n'
    # Nothing written, nothing to make durable.
    strace -f -qq -o /dev/null -e trace=syncfs -e inject=syncfs:error=EIO \
      "$stamp" rel >"$work/out" 2>"$work/err"
    status=$?
    expect 0 $'rel/a: unchanged\n'
  else skip "what was written cannot be made durable: $lacking"
  fi
fi

case_ "concurrent Lomvik-stamp, Lomvik and Lomvik-check on one tree: each succeeds, and it ends sealed"
mkdir -p t/sub
for name in a b sub/c sub/d; do printf abc >"t/$name"; done
rounds=50
windows && rounds=5
broken=0
for ((round = 0; round < rounds; round++)); do
  "${runner[@]}" "$stamp" -s t & first=$!
  "${runner[@]}" "$stamp" -n -s t & second=$!
  "${runner[@]}" "$lomvik" -n t/sub/c & third=$!
  [ $round = 0 ] || { "${runner[@]}" "$check" -s t & fourth=$!; }
  wait $first || broken=$((broken + 1))
  wait $second || broken=$((broken + 1))
  wait $third || broken=$((broken + 1))
  [ $round = 0 ] || wait $fourth || broken=$((broken + 1))
done
"${runner[@]}" "$check" -s t || broken=$((broken + 1))
[ $broken = 0 ] && passed=$((passed + 1)) || bad "$broken failures in $rounds rounds"

finish_tests
