#!/usr/bin/env bash
# Black-box tests of Lomvik-check, with Lomvik making the inf files it checks.
#
#   check_test.sh PATH_TO_LOMVIK PATH_TO_LOMVIK_CHECK [RUNNER...]
#
# LOMVIK_TEST_WINDOWS=1: a Windows build, whose text output ends lines with CR LF and whose folder
# search names files with backslashes; cases that need POSIX names or files are left out.
set -u

here=$(cd "$(dirname "$0")" && pwd)
lomvik=$1
check=$2
shift 2
runner=("$@")
case "$lomvik" in /*) ;; *) lomvik=$PWD/$lomvik ;; esac
case "$check" in /*) ;; *) check=$PWD/$check ;; esac

source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
others_check=$(copy_for_others "$check")


stamp() { "${runner[@]}" "$lomvik" "$@" >/dev/null || bad "Lomvik $* failed"; }

run_check() { run "${runner[@]}" "$check" "$@"; }

# What a summary object says of the run after its status (and error): run_facts PATHS_JSON
# EXPECTED [VERIFIED], for a run without a run id or a shard, not stopped.
version=$("${runner[@]}" "$check" --version | head -n 1 | sed 's/.* //' | tr -d '\r')
run_facts() {
  printf ',"program":"Lomvik-check","version":"%s","paths":%s,"run_id":null,"shard":null' \
    "$version" "$1"
  printf ',"limits":null,"expected":%s,"verified":%s,"complete":true,"interrupted":false' \
    "$2" "${3:-$2}"
  printf ',"remaining":null,"oldest_verified":null}'
}

# A data file given new content after it was stamped: its inf file is dated an hour before, so that
# the order of their times does not depend on the clock's tick.
modify() {
  printf '%s' "$2" >"$1"
  touch -d '1 hour ago' "$1.inf"
}

# A small release folder: two good images, made by a -n run and by an in-place update.
release() {
  mkdir -p rel/sub
  printf abc >rel/image.bin
  printf '123456789' >rel/sub/boot.bin
  stamp -n rel/image.bin
  printf 'XXXX0000 release notes\r\n' >rel/sub/boot.bin.inf
  stamp rel/sub/boot.bin
}

if group reports; then
case_ "good files pass, named or found in a folder"
release
run_check rel/image.bin rel/sub/boot.bin
expect 0 $'rel/image.bin: OK\nrel/sub/boot.bin: OK\n'
run_check rel
expect 0 "rel${sep}image.bin: OK"$'\n'"rel${sep}sub${sep}boot.bin: OK"$'\n'
run_check -q rel
expect 0 ""

case_ "a changed data file, modified after its inf file or not"
release
modify rel/image.bin abd
run_check rel
expect 1 "rel${sep}image.bin: FAILED stale: inf says 59d2, file has 4401, modified after it was stamped"$'\n'"rel${sep}sub${sep}boot.bin: OK"$'\n' \
  $'Lomvik-check: 1 of 2 files failed: 1 stale\n'
run_check -s rel
expect 1 ""
# Damage that leaves the time of last change alone.
touch -d '2 hours ago' rel/image.bin
run_check -q rel
expect 1 "rel${sep}image.bin: FAILED damaged: inf says 59d2, file has 4401, not modified since it was stamped"$'\n' \
  $'Lomvik-check: 1 of 2 files failed: 1 damaged\n'


case_ "a changed free tail breaks the seal; Lomvik -i mends it"
release
printf 'f23e59d2 edited\n' >rel/image.bin.inf
run_check rel/image.bin
expect 1 $'rel/image.bin: FAILED seal: inf says f23e, inf file has ac3b\n' \
  $'Lomvik-check: 1 of 1 files failed: 1 with a wrong seal\n'
stamp -i rel/image.bin
run_check rel/image.bin
expect 0 $'rel/image.bin: OK\n'

case_ "seal and data both wrong"
printf abc >x
printf '0000ffff\n' >x.inf
touch -d '1 hour ago' x
run_check x
expect 1 $'x: FAILED damaged: inf says ffff, file has 59d2, not modified since it was stamped; seal: inf says 0000, inf file has e613\n' \
  $'Lomvik-check: 1 of 1 files failed: 1 damaged\n'

case_ "malformed inf files"
for content in 'f23e59d' 'F23E59D2' 'f23e59dz' ''; do
  printf abc >x
  printf '%s' "$content" >x.inf
  run_check x
  if [ ${#content} -lt 8 ]; then why="shorter than 8 bytes"; else why="bytes 0-7 are not lowercase hexadecimal digits"; fi
  expect 1 "x: FAILED malformed x.inf: $why"$'\n' \
    $'Lomvik-check: 1 of 1 files failed: 1 malformed\n'
done

case_ "missing files"
printf abc >data
run_check data
expect 2 $'data: FAILED no inf file\n' \
  $'Lomvik-check: 1 of 1 files failed: 1 without inf file\n'
run_check --json data
expect 2 '{"name":"data","result":"unstamped","reason":"no inf file"}
{"summary":true,"files":1,"ok":0,"seal_mismatch":0,"damaged":0,"stale":0,"malformed":0,"unstamped":1,"orphan":0,"unreadable":0,"failed":1,"status":2'"$(run_facts '["data"]' 1)"'
' $'Lomvik-check: 1 of 1 files failed: 1 without inf file\n'
run_check nothing
expect 2 $'nothing: FAILED cannot read nothing: No such file or directory\n' \
  $'Lomvik-check: 1 of 1 files failed: 1 could not be read\n'
printf 'f23e59d2\n' >gone.inf
run_check gone
expect 2 $'gone: FAILED cannot read gone: No such file or directory\n' \
  $'Lomvik-check: 1 of 1 files failed: 1 could not be read\n'
mkdir dir
printf 'f23e59d2\n' >dir/orphan.inf
run_check dir
expect 2 "dir${sep}orphan.inf: FAILED no data file dir${sep}orphan"$'\n' \
  $'Lomvik-check: 1 of 1 files failed: 1 without data file\n'

case_ "a problem does not stop the run"
release
rm rel/image.bin
run_check rel/image.bin rel/sub/boot.bin
expect 2 $'rel/image.bin: FAILED cannot read rel/image.bin: No such file or directory\nrel/sub/boot.bin: OK\n' \
  $'Lomvik-check: 1 of 2 files failed: 1 could not be read\n'

case_ "an empty folder checks nothing"
mkdir empty
run_check empty
expect 2 "" $'Lomvik-check: no files checked\n'

# The report itself is read as CI servers read it in junit_test.py; here, that every platform puts
# it in place, and leaves nothing of it when it cannot be written.
case_ "--junit: a report in place of the last one, failing exactly when the status is not 0"
release
printf 'the last one' >report.xml
run_check -q --junit report.xml rel
expect 0 ""
grep -q '<testcase classname="Lomvik-check" name="2 files passed">' report.xml ||
  bad "no passing case in the report"
grep -q -e '<failure' -e '<error' report.xml && bad "a failing case in the report of a good run"
modify rel/image.bin abd
run_check -s --junit report.xml rel
expect 1 ""
grep -q '<failure type="stale" message="stale: inf says 59d2, file has 4401, ' report.xml ||
  bad "no failing case in the report"
run_check --junit missing/report.xml rel
[ "$status" = 2 ] && [ ! -s "$work/out" ] && grep -q -e '--junit' "$work/err" ||
  bad "a report that cannot be begun: status $status, $(cat "$work/err")"
# shellcheck disable=SC2012
[ "$(ls -A | tr '\n' ' ')" = "rel report.xml " ] || bad "left behind: $(ls -A)"

if ! windows; then
  case_ "names with line breaks and backslashes stay on one line"
  printf abc >$'two\nlines'
  stamp -n $'two\nlines'
  printf abc >'back\slash'
  stamp -n 'back\slash'
  # A byte 0x9b on its own starts a control sequence on a terminal that honours 8-bit controls.
  printf abc >$'c1\x9b[2J'
  stamp -n $'c1\x9b[2J'
  run_check $'two\nlines' 'back\slash' $'c1\x9b[2J'
  expect 0 $'two\\nlines: OK\nback\\\\slash: OK\nc1\\x9b[2J: OK\n'
fi

case_ "a data file that is its own inf file, through a link, is no pass"
links=(hard)
windows || links+=(symbolic)
# The first bytes are an inf file for themselves: seal 7e96 and data CRC 1a77 both match. The
# others are no inf file at all; what they are is not looked at.
for content in $'7e961a77\n# 58c85c\n' abc; do
for link in "${links[@]}"; do
  printf '%s' "$content" >own
  rm -f own.inf
  if [ $link = hard ]; then ln own own.inf; else ln -s own own.inf; fi
  run_check own
  expect 2 $'own: FAILED own.inf is the data file\n' \
    $'Lomvik-check: 1 of 1 files failed: 1 could not be read\n'
  run_check .
  expect 2 ".${sep}own: FAILED .${sep}own.inf is the data file
" $'Lomvik-check: 1 of 1 files failed: 1 could not be read\n'
done
done

case_ "the command line"
printf abc >-q
stamp -n ./-q
run_check -- -q
expect 0 $'-q: OK\n'
run_check
expect 2 "" $'Lomvik-check: no PATH given\nTry \'Lomvik-check --help\'.\n'
run_check -x file
expect 2 "" $'Lomvik-check: unknown option \'-x\'\nTry \'Lomvik-check --help\'.\n'
run_check --version
expect 0 "Lomvik-check (Lomvik) 1.2.0
Copyright (C) 2026 The Lomvik authors.
License MIT: <https://opensource.org/license/mit>.
This is free software: you are free to change and redistribute it.
There is NO WARRANTY, to the extent permitted by law.
"
run_check --help
[ "$status" = 0 ] && grep -q '^Usage: Lomvik-check' "$work/out" && passed=$((passed + 1)) ||
  bad "--help"
# Every line of the help within 80 columns.
wide=$(tr -d '\r' <"$work/out" | awk 'length > 80')
[ -z "$wide" ] && passed=$((passed + 1)) || bad "--help is wider than 80 columns: $wide"

case_ "short options combine, and -h is --help"
release
modify rel/image.bin abd
for options in -qs -sq; do
  run_check $options rel
  expect 1 ""
done
run_check -q -- rel/image.bin
expect 1 $'rel/image.bin: FAILED stale: inf says 59d2, file has 4401, modified after it was stamped\n' \
  $'Lomvik-check: 1 of 1 files failed: 1 stale\n'
# The letter that is wrong is named; long options may be abbreviated where none other shares
# the start.
run_check -qx rel
expect 2 "" $'Lomvik-check: unknown option \'-x\'\nTry \'Lomvik-check --help\'.\n'
for status in --statu --stat; do
  run_check $status rel
  expect 1 ""
done
run_check --exc x rel
expect 2 "" $'Lomvik-check: ambiguous option \'--exc\'\nTry \'Lomvik-check --help\'.\n'
# With --json, even a wrong command line ends with a summary object.
run_check --json=yes rel
expect 2 $'{"summary":true,"files":0,"ok":0,"seal_mismatch":0,"damaged":0,"stale":0,"malformed":0,"unstamped":0,"orphan":0,"unreadable":0,"failed":0,"status":2,"error":"option \'--json\' takes no value"'"$(run_facts '[]' 0)"$'\n' \
  $'Lomvik-check: option \'--json\' takes no value\nTry \'Lomvik-check --help\'.\n'
# --json after the refused option still asks for JSON; as the value of another option, it is that
# option's value (a pattern here), not --json.
run_check -x --json rel
expect 2 $'{"summary":true,"files":0,"ok":0,"seal_mismatch":0,"damaged":0,"stale":0,"malformed":0,"unstamped":0,"orphan":0,"unreadable":0,"failed":0,"status":2,"error":"unknown option \'-x\'"'"$(run_facts '[]' 0)"$'\n' \
  $'Lomvik-check: unknown option \'-x\'\nTry \'Lomvik-check --help\'.\n'
run_check -s --exclude --json rel
expect 1 ""
run_check --exclude --json -s --jobs=0 rel
expect 2 "" $'Lomvik-check: invalid value for \'--jobs\': \'0\'\nTry \'Lomvik-check --help\'.\n'
run_check -h
[ "$status" = 0 ] && grep -q '^Usage: Lomvik-check' "$work/out" && passed=$((passed + 1)) ||
  bad "-h"

case_ "a named inf file stands for its data file"
release
run_check rel/image.bin.inf rel/sub/boot.bin.inf
expect 0 $'rel/image.bin: OK\nrel/sub/boot.bin: OK\n'
# Without its data file, it is reported as a search reports it.
printf 'f23e59d2\n' >alone.inf
run_check alone.inf
expect 2 $'alone.inf: FAILED no data file alone\n' \
  $'Lomvik-check: 1 of 1 files failed: 1 without data file\n'

case_ "--unstamped reports the files of a folder that have no inf file"
release
printf new >rel/new.bin
printf 'f23e59d2\n' >rel/sub/orphan.inf
run_check --unstamped rel
expect 2 "rel${sep}image.bin: OK
rel${sep}new.bin: FAILED no inf file
rel${sep}sub${sep}boot.bin: OK
rel${sep}sub${sep}orphan.inf: FAILED no data file rel${sep}sub${sep}orphan
" $'Lomvik-check: 2 of 4 files failed: 1 without inf file, 1 without data file\n'
run_check rel
expect 2 "rel${sep}image.bin: OK
rel${sep}sub${sep}boot.bin: OK
rel${sep}sub${sep}orphan.inf: FAILED no data file rel${sep}sub${sep}orphan
" $'Lomvik-check: 1 of 3 files failed: 1 without data file\n'

case_ "each data file is checked once, at its first mention"
release
printf new >rel/new.bin
# rel/* names image.bin by its own name and by its inf file's; sub/boot.bin is met in rel/sub and
# again in rel.
run_check rel/* rel rel/sub/boot.bin
expect 2 "rel/image.bin: OK
rel/new.bin: FAILED no inf file
rel/sub${sep}boot.bin: OK
" $'Lomvik-check: 1 of 3 files failed: 1 without inf file\n'

case_ "--ignore-missing: an inf file without its data file is skipped, a PATH that is not there is not"
release
printf 'f23e59d2\n' >rel/sub/orphan.inf
printf 'f23e59d2\n' >alone.inf
run_check --ignore-missing rel alone.inf
expect 0 "rel${sep}image.bin: OK
rel${sep}sub${sep}boot.bin: OK
"
run_check --ignore-missing rel/image.bin gone
expect 2 $'rel/image.bin: OK\ngone: FAILED cannot read gone: No such file or directory\n' \
  $'Lomvik-check: 1 of 2 files failed: 1 could not be read\n'

case_ "--files0-from: the PATHs from a file or from standard input"
release
printf 'rel/image.bin\0rel/sub' >list
run_check --files0-from list
expect 0 "rel/image.bin: OK
rel/sub${sep}boot.bin: OK
"
printf 'rel/image.bin\0' | "${runner[@]}" "$check" --files0-from=- >"$work/out" 2>"$work/err"
status=$?
expect 0 $'rel/image.bin: OK\n'
# An empty entry names no file: it is reported, as du and wc report it, and the rest is done.
printf 'rel/image.bin\0\0rel/sub/boot.bin\0' >list
run_check --files0-from list
expect 2 $'rel/image.bin: OK\nrel/sub/boot.bin: OK\n' $'Lomvik-check: list:2: invalid zero-length file name\n'
run_check --files0-from missing-list
expect 2 "" $'Lomvik-check: cannot read missing-list: No such file or directory\n'
# Every run that cannot begin ends with a summary object under --json, with why.
none='{"summary":true,"files":0,"ok":0,"seal_mismatch":0,"damaged":0,"stale":0,"malformed":0,"unstamped":0,"orphan":0,"unreadable":0,"failed":0,"status":2,"error":'
run_check --json --files0-from missing-list
expect 2 "$none\"cannot read missing-list: No such file or directory\"$(run_facts '[]' 0)"$'\n' \
  $'Lomvik-check: cannot read missing-list: No such file or directory\n'
run_check --json --exclude-from missing-list rel
expect 2 "$none\"cannot read missing-list: No such file or directory\"$(run_facts '[]' 0)"$'\n' \
  $'Lomvik-check: cannot read missing-list: No such file or directory\n'
run_check --json rel ''
expect 2 "$none\"an empty PATH names no file\"$(run_facts '["rel"]' 0)"$'\n' $'Lomvik-check: an empty PATH names no file\n'

if windows; then
  case_ "wildcards are expanded, as Windows shells leave them to the program"
  mkdir sub
  printf abc >sub/a.bin
  printf 123456789 >sub/B.BIN
  printf x >sub/notes.txt
  stamp -n sub/a.bin
  stamp -n sub/B.BIN
  run_check 'sub\*.bin'
  expect 0 $'sub\\B.BIN: OK\nsub\\a.bin: OK\n'
  run_check 'sub/?.bin' sub/notes.txt
  expect 2 $'sub/B.BIN: OK\nsub/a.bin: OK\nsub/notes.txt: FAILED no inf file\n' \
    $'Lomvik-check: 1 of 3 files failed: 1 without inf file\n'
fi

if needs python3; then
  case_ "--json: one JSON object per file in order, names with any bytes, and the totals"
  release
  modify rel/image.bin abd
  printf 'XYZ' >rel/short.inf
  printf x >rel/short
  if windows; then
    odd='zz données データ'
  else
    odd=$'zz tab\there, line\nbreak, \x01, bad \xff\xfe UTF-8, "quoted" \\'
  fi
  printf abc >"rel/$odd"
  stamp -n "rel/$odd"
  run_check --json rel
  [ "$status" = 1 ] || bad "--json: status $status, expected 1"
  # Every line parses; names come back byte for byte; the values are where they belong.
  if python3 - "$work/out" "$sep" "$odd" >"$work/json" 2>&1 <<'PYTHON'; then passed=$((passed + 1)); else bad "--json: $(cat "$work/json")"; fi
import json, os, sys
out, sep, odd = sys.argv[1], sys.argv[2], sys.argv[3]
lines = open(out, "rb").read().split(b"\n")
assert lines[-1] == b"", "no line feed at the end"
objects = [json.loads(line) for line in lines[:-1]]
files, summary = objects[:-1], objects[-1]
names = [f["name"].encode("utf-8", "surrogateescape") for f in files]
odd_name = os.fsencode(odd)
want = [b"rel" + sep.encode() + name for name in (b"image.bin", b"short", b"sub" + sep.encode() + b"boot.bin", odd_name)]
assert names == want, names
for name in names:
    path = name.replace(sep.encode(), os.sep.encode())
    assert os.path.exists(os.fsdecode(path)), path
image, short, boot, odd_file = files
assert image == {"name": "rel" + sep + "image.bin", "result": "stale", "seal": "f23e",
                 "inf_body_crc": "f23e", "stamped_data_crc": "59d2", "data_crc": "4401",
                 "modified_after_stamp": True,
                 "reason": "stale: inf says 59d2, file has 4401, modified after it was stamped"}, image
assert odd_file["result"] == "ok" and odd_file["data_crc"] == "59d2" and "reason" not in odd_file
assert short["result"] == "malformed" and "seal" not in short, short
assert boot["result"] == "ok", boot
assert summary == {"summary": True, "files": 4, "ok": 2, "seal_mismatch": 0, "damaged": 0,
                   "stale": 1, "malformed": 1, "unstamped": 0, "orphan": 0, "unreadable": 0,
                   "failed": 2, "status": 1, "program": "Lomvik-check",
                   "version": summary["version"], "paths": ["rel"], "run_id": None,
                   "shard": None, "limits": None, "expected": 4, "verified": 4,
                   "complete": True, "interrupted": False,
                   "remaining": None, "oldest_verified": None}, summary
PYTHON
  run_check --json -q rel/sub/boot.bin
  expect 0 $'{"summary":true,"files":1,"ok":1,"seal_mismatch":0,"damaged":0,"stale":0,"malformed":0,"unstamped":0,"orphan":0,"unreadable":0,"failed":0,"status":0'"$(run_facts '["rel/sub/boot.bin"]' 1)"$'\n'
  run_check --json -s rel
  expect 1 ""
else skip "--json: $lacking"
fi

if ! windows && needs hook script python3; then
  case_ "a status line on a terminal, cleared before each result line and at the end"
  mkdir big
  head -c 1M /dev/zero >big/image
  printf abc >big/small
  stamp -n big/image
  stamp -n big/small
  screen() { python3 "$here/terminal_screen.py" "$1"; }
  # The check of big/image goes on only once the status line has been drawn into FILE.
  drawn_into() {
    echo "timeout 60 sh -c 'until grep -aq \"Lomvik-check: \" \"\$0\"; do sleep 0.05; done' '$1'"
  }
  : >"$work/terminal"
  on_call read 1 big/image "$(drawn_into "$work/terminal")" \
    script -qec "'$check' big" /dev/null >"$work/terminal"
  status=$?
  if [ $status = 0 ] && grep -aq 'Lomvik-check: [0-9]* \(of 2 \)\{0,1\}files, ' "$work/terminal" &&
    [ "$(screen "$work/terminal")" = $'big/image: OK\nbig/small: OK' ]; then
    passed=$((passed + 1))
  else
    bad "status line on a terminal (status $status); the screen shows:"
    screen "$work/terminal" | od -c | head -n 8
    grep -ac 'Lomvik-check: ' "$work/terminal"
  fi
  # Redirected, or with -s, there is none; --progress forces it, --no-progress keeps it off.
  run_check big
  expect 0 $'big/image: OK\nbig/small: OK\n'
  : >"$work/err"
  on_call read 1 big/image "$(drawn_into "$work/err")" run_check --progress -q big
  if [ "$status" = 0 ] && [ ! -s "$work/out" ] && grep -aq 'Lomvik-check: ' "$work/err" &&
    [ -z "$(screen "$work/err")" ]; then
    passed=$((passed + 1))
  else
    bad "--progress: status $status, standard error: $(od -c "$work/err" | head -n 4)"
  fi
  # The count is of files finished, not of lines printed: the file in the second folder is done
  # while the first one is still read.
  mkdir -p two/x two/y
  printf abc >two/x/a
  printf abc >two/y/b
  stamp -n two/x/a
  stamp -n two/y/b
  : >"$work/err"
  on_call read 1 two/x/a "timeout 60 sh -c 'until grep -aq \"1 of 2 files\" \"\$0\"; do sleep 0.05; done' '$work/err'" \
    run_check --progress two
  if [ "$status" = 0 ] && grep -aq 'Lomvik-check: 1 of 2 files, .*: two/x/a' "$work/err"; then
    passed=$((passed + 1))
  else
    bad "--progress while the first file is held: $(tr '\r' '\n' <"$work/err" | sort -u | head -n 5)"
  fi
  # The total is there early, however long the first file takes: the census, the run's one search,
  # does not wait for the work, and holds what it finds (here 41 folders) until the work takes it.
  mkdir wide
  printf abc >wide/a
  for ((i = 0; i < 40; i++)); do
    mkdir "wide/d$i"
    for ((j = 0; j < 20; j++)); do
      : >"wide/d$i/f$j"
      printf '9a530000\n' >"wide/d$i/f$j.inf"
    done
  done
  stamp -n wide/a
  : >"$work/err"
  on_call read 1 wide/a "timeout 60 sh -c 'until grep -aq \"of 801 files\" \"\$0\"; do sleep 0.05; done' '$work/err'" \
    run_check --progress -q wide
  if [ "$status" = 0 ] && grep -aq 'Lomvik-check: [0-9]* of 801 files, .*: wide/a' "$work/err"; then
    passed=$((passed + 1))
  else
    bad "the total while the first file is held: $(tr '\r' '\n' <"$work/err" | sort -u | head -n 5)"
  fi
  # Each check lasts long enough for a line to be drawn, were there one.
  on_call read 1 big/image "sleep 0.5" \
    script -qec "'$check' --no-progress -s big; '$check' -s big" /dev/null >"$work/terminal"
  [ ! -s "$work/terminal" ] && passed=$((passed + 1)) || bad "a status line with -s or --no-progress"
elif ! windows; then
  skip "a status line on a terminal: $lacking"
fi

case_ "a folder in the inf file's place, and a file named .inf"
mkdir r
printf abc >r/a
stamp -n r/a
printf abc >r/b
mkdir r/b.inf
printf x >r/.inf
run_check --unstamped r
expect 2 "r${sep}a: OK
r${sep}b: FAILED r${sep}b.inf is not a regular file
" $'Lomvik-check: 1 of 2 files failed: 1 could not be read\n'
run_check r/b
expect 2 $'r/b: FAILED r/b.inf is not a regular file\n' \
  $'Lomvik-check: 1 of 1 files failed: 1 could not be read\n'
# ".inf" names no data file: it is a data file's name like any other.
run_check r/.inf
expect 2 $'r/.inf: FAILED no inf file\n' \
  $'Lomvik-check: 1 of 1 files failed: 1 without inf file\n'

case_ "concurrent runs take turns: every run succeeds and the inf file ends sealed"
printf abc >c
stamp -n c
rounds=200
windows && rounds=10
broken=0
for ((round = 0; round < rounds; round++)); do
  "${runner[@]}" "$lomvik" -n c >/dev/null & first=$!
  "${runner[@]}" "$lomvik" -n c >/dev/null & second=$!
  "${runner[@]}" "$check" -s c & checker=$!
  wait $first || broken=$((broken + 1))
  wait $second || broken=$((broken + 1))
  wait $checker || broken=$((broken + 1))
  [ "$(od -An -c c.inf)" = "$(printf 'f23e59d2\n' | od -An -c)" ] || broken=$((broken + 1))
done
[ $broken = 0 ] && passed=$((passed + 1)) || bad "$broken failures in $rounds rounds"
fi

if group files && ! windows; then
  # A run that waits for a FIFO or reads a device forever is stopped and ends with status 124.
  run_check_no_hang() { run timeout 60 "${runner[@]}" "$check" "$@"; }

  if needs flock; then
    # Whoever may read an inf file may lock it: the check waits for another's lock ten seconds at
    # most, reports that file, and goes on with the others.
    case_ "an inf file that another program keeps locked is reported, and every other is checked"
    mkdir l
    for name in a b c d e; do
      printf abc >"l/$name"
      stamp -n "l/$name"
    done
    exec 8<l/c.inf
    flock 8
    run_check_no_hang l
    exec 8<&-
    expect 2 $'l/a: OK\nl/b: OK\nl/c: FAILED l/c.inf is locked by another process\nl/d: OK\nl/e: OK\n' \
      $'Lomvik-check: 1 of 5 files failed: 1 could not be read\n'
  else skip "an inf file that another program keeps locked: $lacking"
  fi

  if needs hook; then
    # Rewritten while it is read, and its time of last change set back: its other time shows it.
    case_ "a data file rewritten while it is read, its time set back"
    head -c 1M /dev/urandom >d
    stamp -n d
    touch -r d "$work/ref"
    head -c 1M /dev/urandom >"$work/B"
    on_call read 2 d "dd if=$work/B of=d bs=64k conv=notrunc status=none; touch -r $work/ref d" \
      run_check d
    expect 2 $'d: FAILED cannot read d: it changed while it was read\n' \
      $'Lomvik-check: 1 of 1 files failed: 1 could not be read\n'
  else skip "a data file rewritten while it is read, its time set back: $lacking"
  fi

  if needs native unsanitized; then
    # Too little memory to read an inf file: that file fails, and the run ends with its summary;
    # with none at all, the run ends at once. Either way it is a failure, never an abort.
    case_ "out of memory is a failure, never an abort"
    printf abc >abc
    { printf 'f23e59d2'; head -c 100M /dev/zero; } >abc.inf
    # Each limit ends in one of these, whatever the build's size makes of it.
    out_of_memory=$'Lomvik-check: out of memory'
    cannot_read=$'abc: FAILED cannot read abc.inf: Cannot allocate memory'
    failed_read=$'Lomvik-check: 1 of 1 files failed: 1 could not be read'
    read_whole=$'abc: FAILED seal: inf says f23e, inf file has 839d'
    printf abc >tiny
    printf 'f23e59d2\n' >tiny.inf
    start=$(memory_to_start "$check" tiny)
    [ -n "$start" ] || bad "Lomvik-check does not run under any memory limit"
    failures=0
    for limit in $start $((start + 200)) $((start + 400)) $((start + 800)) $((start + 1200)); do
      (ulimit -v $limit && exec "$check" abc) >"$work/out" 2>"$work/err"
      status=$?
      seen="status $status, $(cat "$work/out" "$work/err")"
      case "$seen" in
        "status 2, $out_of_memory" | "status 2, $cannot_read"$'\n'"$failed_read") failures=$((failures + 1)) ;;
        "status 1, $read_whole"*) ;;
        *) bad "under ulimit -v $limit: $seen" ;;
      esac
    done
    [ $failures -gt 0 ] && passed=$((passed + 1)) || bad "no limit made the run fail"
  else skip "out of memory is a failure, never an abort: $lacking"
  fi

  case_ "only regular files are read; anything else is reported by name"
  mkdir s
  printf abc >s/good
  stamp -n s/good
  mkfifo s/fifo
  ln -s /dev/zero s/zero
  ln -s /dev/stdin s/stdin
  for data in fifo zero stdin; do cp s/good.inf "s/$data.inf"; done
  printf abc >s/fifo-inf
  mkfifo s/fifo-inf.inf
  ln -s nowhere s/dangling.inf
  ln -s looping.inf s/looping.inf
  # Standard input holds what the data file should: it must still not be read.
  run_check_no_hang s < <(printf abc)
  expect 2 's/dangling.inf: FAILED no data file s/dangling
s/fifo: FAILED not a regular file
s/fifo-inf: FAILED s/fifo-inf.inf is not a regular file
s/good: OK
s/looping.inf: FAILED no data file s/looping
s/stdin: FAILED not a regular file
s/zero: FAILED not a regular file
' \
    $'Lomvik-check: 6 of 7 files failed: 2 without data file, 4 could not be read\n'
  run_check_no_hang s/fifo s/zero s/fifo-inf < <(printf abc)
  expect 2 $'s/fifo: FAILED not a regular file\ns/zero: FAILED not a regular file\ns/fifo-inf: FAILED s/fifo-inf.inf is not a regular file\n' \
    $'Lomvik-check: 3 of 3 files failed: 3 could not be read\n'

  if needs full; then
  case_ "any depth, beyond the system's path limit, with few descriptors"
  mkdir deep
  (
    cd deep || exit 1
    for ((level = 0; level < 1100; level++)); do mkdir dddd && cd dddd || exit 1; done
    printf abc >f
    "${runner[@]}" "$lomvik" -n f
  ) || bad "cannot make the deep tree"
  # Something after the deep chain: the walk must find its way back up.
  printf abc >deep/zz
  stamp -n deep/zz
  (ulimit -n 24 && exec "${runner[@]}" "$check" deep) >"$work/out" 2>"$work/err"
  status=$?
  expect 0 "deep$(printf '/dddd%.0s' {1..1100})/f: OK"$'\ndeep/zz: OK\n'
  else skip "any depth, beyond the system's path limit: $lacking"
  fi

  if needs root setpriv; then
    case_ "a folder that cannot be read is reported by its name and the walk goes on"
    mkdir -p p/d1 p/d3 p/d5
    for d in d1 d3 d5; do
      printf abc >"p/$d/f"
      stamp -n "p/$d/f"
    done
    modify p/d5/f abd
    chmod 000 p/d3
    run as_nobody "${runner[@]}" "$others_check" p
    expect 2 $'p/d1/f: OK\np/d3: FAILED cannot read folder: Permission denied\np/d5/f: FAILED stale: inf says 59d2, file has 4401, modified after it was stamped\n' \
      $'Lomvik-check: 2 of 3 files failed: 1 stale, 1 could not be read\n'
    chmod 755 p/d3
  else skip "a folder that cannot be read is reported by its name: $lacking"
  fi

  if needs native root unsanitized setpriv; then
    case_ "checks go on without worker threads when none can be had"
    release
    run as_nobody prlimit --nproc=1:1 "$others_check" --progress rel
    expect 0 $'rel/image.bin: OK\nrel/sub/boot.bin: OK\n'
  else skip "checks go on without worker threads when none can be had: $lacking"
  fi

  case_ "output that cannot be written"
  printf abc >x
  stamp -n x
  "${runner[@]}" "$check" x >/dev/full 2>/dev/null
  [ $? = 2 ] || bad "standard output on a full disk: status not 2"

  if needs system unsanitized strace mkfs.ext4 losetup mount; then
    case_ "on a disk that turns, the reads that wait for it go one at a time, on any number of workers"
    # A loop device that says its disk turns, its file system mounted afresh so that nothing of
    # it is in memory; then every read of a data file (after a look at what memory holds) is
    # traced, and the spans of two files' reads may never overlap. A large file is read by one
    # thread, not two.
    truncate -s 160M "$work/turning.img"
    mkdir turning
    # No read ahead: what was not read is never in memory, however fast the loop device is, so
    # that every read of a file waits for the disk, and none is served by what was read ahead.
    if device=$(losetup -f --show "$work/turning.img" 2>/dev/null) &&
      echo 1 >"/sys/block/${device#/dev/}/queue/rotational" &&
      echo 0 >"/sys/block/${device#/dev/}/queue/read_ahead_kb" && mkfs.ext4 -q "$device" &&
      mount "$device" turning; then
      trap 'umount "$work/case/turning" 2>/dev/null; losetup -d "$device"; rm -rf "$work"' EXIT
      expected=""
      for i in $(seq -w 1 64); do
        head -c 300K /dev/urandom >"turning/f$i.bin"
        stamp -n "turning/f$i.bin"
        expected+="turning/f$i.bin: OK"$'\n'
      done
      head -c 80M /dev/urandom >turning/large.bin
      stamp -n turning/large.bin
      expected+=$'turning/large.bin: OK\n'
      umount turning && mount "$device" turning
      run strace -f -qq -y -T -ttt -e trace=pread64 -o "$work/trace" "$check" -j 8 turning
      expect 0 "$expected"
      overlapping=$(awk -f "$here/overlapping_reads.awk" "$work/trace")
      [ -z "$overlapping" ] || bad "reads at once on a disk that turns: $overlapping"
      readers=$(grep '/large\.bin>' "$work/trace" | awk '{print $1}' | sort -u | wc -l)
      [ "$readers" = 1 ] || bad "the large file was read by $readers threads"
      umount turning
      losetup -d "$device"
      trap 'rm -rf "$work"' EXIT
    else
      [ -n "${device:-}" ] && losetup -d "$device"
      skip "reads on a disk that turns: cannot make a loop device that turns here"
    fi
  else skip "reads on a disk that turns: $lacking"
  fi
fi

if group shards && ! windows; then
  case_ "--shard and --run-id: bad values are refused, naming the option"
  release
  for value in 0/3 4/3 1/0 0/0 abc '' 3 1/ /3 -1/3 +1/3 1/3x ' 1/3' 1/3/3 1.0/3 99999999999/3; do
    run_check --shard="$value" rel
    [ "$status" = 2 ] || bad "--shard '$value': status $status, not 2"
    grep -q "invalid value for '--shard'" "$work/err" || bad "--shard '$value': $(cat "$work/err")"
    [ ! -s "$work/out" ] || bad "--shard '$value' checked files: $(cat "$work/out")"
  done
  run_check --run-id= rel
  expect 2 "" $'Lomvik-check: invalid value for \'--run-id\': \'\'\nTry \'Lomvik-check --help\'.\n'
  for merge_with in --shard=1/2 --files0-from=-; do
    run_check --merge "$merge_with" report
    [ "$status" = 2 ] && grep -qe "${merge_with%%=*} cannot be given with --merge" "$work/err" ||
      bad "--merge $merge_with: status $status, $(cat "$work/err")"
  done
  run_check --json --shard 2/1 rel
  grep -q '"status":2,"error":"invalid value for .--shard' "$work/out" ||
    bad "--json --shard 2/1: $(cat "$work/out")"

  case_ "the shards of a tree hold each file once, by the hash of its path below the PATH"
  mkdir -p t/a/deep t/b
  for i in $(seq 1 24); do
    printf '%s' "$i" >"t/a/f$i"
    stamp -n "t/a/f$i"
  done
  printf deep >t/a/deep/x
  stamp -n t/a/deep/x
  printf abc >t/b/damaged
  stamp -n t/b/damaged
  printf abd >t/b/damaged
  touch -d '2000-01-01' t/b/damaged
  printf x >t/b/orphan.inf
  printf y >t/b/unstamped
  run_check --unstamped t
  LC_ALL=C sort "$work/out" >full.txt
  # Each shard's lines, with the same PATH spelt two ways (the shard goes by the path below it).
  for n in 1 2 3 7; do
    : >union.txt
    for i in $(seq 1 "$n"); do
      run_check --unstamped --shard "$i/$n" t
      [ "$status" = 2 ] || [ "$status" = 1 ] || [ "$status" = 0 ] || bad "shard $i/$n: status $status"
      sed "s|^t${sep}||" "$work/out" >>union.txt
      sed "s|^t${sep}||; s|: .*||" "$work/out" >names.txt
      run_check --unstamped --shard "$i/$n" ./t/
      sed "s|^\./t/||; s|: .*||" "$work/out" | cmp -s - names.txt ||
        bad "shard $i/$n of ./t/ is not that of t"
      # Each line is in the shard that the documented hash names.
      sed -i 's|\.inf$||' names.txt
      python3 - "$i" "$n" names.txt <<'PYTHON' || bad "shard $i/$n is not FNV-1a 64 of the path"
import sys
index, count = int(sys.argv[1]), int(sys.argv[2])
for name in open(sys.argv[3], encoding="utf-8").read().split("\n")[:-1]:
    h = 0xcbf29ce484222325
    for byte in name.replace("\\", "/").encode():
        h = ((h ^ byte) * 0x100000001b3) % 2**64
    assert h % count + 1 == index, (name, h % count + 1, index)
PYTHON
    done
    sed "s|^|t${sep}|" union.txt | LC_ALL=C sort | cmp -s - full.txt ||
      bad "the $n shards together are not the full run: $(sed "s|^|t${sep}|" union.txt | LC_ALL=C sort | diff - full.txt)"
  done
  # A shard that holds no file is no failure; a run without files is.
  mkdir one
  printf abc >one/only
  stamp -n one/only
  empty=0
  for i in 1 2 3; do
    run_check --shard "$i/3" one
    if [ ! -s "$work/out" ]; then
      empty=$((empty + 1))
      expect 0 "" $'Lomvik-check: shard '"$i"$'/3 holds no file\n'
    fi
  done
  [ "$empty" = 2 ] || bad "one file in $((3 - empty)) of 3 shards"
  mkdir nothing
  run_check --shard 1/1 nothing
  expect 0 "" $'Lomvik-check: shard 1/1 holds no file\n'

  case_ "--merge: the shards' reports make the full run's summary"
  mkdir -p t
  for i in $(seq 1 12); do
    printf '%s' "$i" >"t/f$i"
    stamp -n "t/f$i"
  done
  printf abc >t/damaged
  stamp -n t/damaged
  printf abd >t/damaged
  touch -d '2000-01-01' t/damaged
  printf x >t/orphan.inf
  run_check --json t
  full_status=$status
  full_counts=$(tail -n 1 "$work/out" | sed 's/,"status".*//')
  for i in 1 2 3; do
    "${runner[@]}" "$check" --json --shard "$i/3" --run-id 77 t >"r$i.json" 2>/dev/null
  done
  grep -q '"run_id":"77","shard":{"index":2,"count":3}' r2.json || bad "shard 2's summary: $(tail -n 1 r2.json)"
  run_check --merge --json r3.json r1.json r2.json
  [ "$status" = "$full_status" ] || bad "merged status $status, full run's $full_status"
  [ "$(sed 's/,"status".*//' "$work/out")" = "$full_counts" ] || bad "merged: $(cat "$work/out")"
  grep -q '"status":2,"program":"Lomvik-check","version":"[^"]*","paths":\["t"\],"run_id":"77","shard":null,"limits":null,"expected":14,"verified":14,"complete":true,"interrupted":false,"remaining":null,"oldest_verified":null,"merged":{"reports":3,"shards":3}}' "$work/out" ||
    bad "merged summary: $(cat "$work/out")"
  run_check --merge r1.json r2.json r3.json
  expect 2 $'Lomvik-check: merged 3 of 3 shards: 2 of 14 files failed: 1 damaged, 1 without data file\n'
  # What cannot be merged: status 2, and the report (or the shard) named.
  head -n -1 r3.json >cut.json
  printf '{"summary":true,"files":3' >>cut.json
  sed '$ s/"interrupted":false/"interrupted":true/' r3.json >interrupted.json
  sed '$ s/"run_id":"77"/"run_id":"78"/' r3.json >other-id.json
  sed '$ s/"paths":\["t"\]/"paths":["u"]/' r3.json >other-paths.json
  sed '$ s/"count":3/"count":4/' r3.json >other-n.json
  sed '$ s/"program":"Lomvik-check",//' r3.json >no-program.json
  "${runner[@]}" "$check" --json --shard 3/3 --run-id 77 --bad t >refused.json 2>/dev/null
  "${runner[@]}" "$check" --json --run-id 77 t >whole.json 2>/dev/null
  printf '' >empty.json
  while IFS='|' read -r third named reason; do
    run_check --merge r1.json r2.json $third
    [ "$status" = 2 ] || bad "merge with $third: status $status"
    grep -qF "cannot merge$named: $reason" "$work/err" || bad "merge with $third: $(cat "$work/err")"
  done <<'CASES'
missing.json| missing.json|cannot read it: No such file or directory
empty.json| empty.json|it has no summary line
cut.json| cut.json|it has no summary line
interrupted.json| interrupted.json|the run was interrupted
other-id.json| other-id.json|its run id is not that of r1.json
other-paths.json| other-paths.json|its PATHs are not those of r1.json
other-n.json| other-n.json|it is shard 3/4, of another count than r1.json (1/3)
no-program.json| no-program.json|not a Lomvik-check report
refused.json| refused.json|the run did not begin: "unknown option '--bad'"
r2.json| r2.json|shard 2/3 is given twice (also by r2.json)
whole.json| whole.json|it is no shard, and r1.json is one
||shard 3/3 is missing
CASES
  run_check --merge --run-id 77 r1.json r2.json r3.json
  expect 2 $'Lomvik-check: merged 3 of 3 shards: 2 of 14 files failed: 1 damaged, 1 without data file\n'
  run_check --merge --run-id 78 r1.json r2.json r3.json
  expect 2 "" $'Lomvik-check: cannot merge: the reports\' run id is "77", not --run-id\'s\n'
  run_check --merge
  expect 2 "" $'Lomvik-check: no REPORT given\nTry \'Lomvik-check --help\'.\n'
  run_check --merge whole.json whole.json
  expect 2 "" $'Lomvik-check: cannot merge whole.json: it is neither a shard nor a limited run\n'
  run_check --merge --json r1.json r2.json
  grep -q '^{"summary":true,"files":0,.*"status":2,"error":"cannot merge: shard 3/3 is missing"' "$work/out" ||
    bad "--merge --json of a missing shard: $(cat "$work/out")"
  # No shard found a file: status 2, as for one run.
  mkdir nothing
  for i in 1 2; do "${runner[@]}" "$check" --json --shard "$i/2" nothing >"e$i.json" 2>/dev/null; done
  run_check --merge e1.json e2.json
  expect 2 $'Lomvik-check: merged 2 of 2 shards: no files checked\n'
fi

finish_tests
