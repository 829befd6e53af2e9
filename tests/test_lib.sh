# What the black-box test scripts share; sourced by each once it has set runner (the command that
# starts a program: empty, qemu-aarch64, wine...).
#
# LOMVIK_TEST_WINDOWS=1: a Windows build, whose text output ends lines with CR LF and whose folder
# search names files with backslashes. LOMVIK_TEST_SANITIZED=1: a sanitized build.
# LOMVIK_TEST_RUN_ON_CALL: the library that makes something happen at a known moment of a run.

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Runs as another user (setpriv) reach the cases through here, and run copies of the programs kept
# here: the build may lie in a folder that only its owner may enter.
chmod 755 "$work"
mkdir "$work/bin"
chmod 755 "$work/bin"

# The path of a copy of PROGRAM that any user may run.
copy_for_others() {
  local copy
  copy=$work/bin/$(basename "$1")
  cp "$1" "$copy"
  chmod 755 "$copy"
  printf '%s' "$copy"
}

passed=0
failed=0
current=""

windows() { [ "${LOMVIK_TEST_WINDOWS:-0}" = 1 ]; }
# A sanitized build, whose runtime needs descriptors and threads of its own, and whose leak
# checker cannot work under strace.
sanitized() { [ "${LOMVIK_TEST_SANITIZED:-0}" = 1 ]; }
# The separator in the names that a folder search finds.
if windows; then sep='\'; else sep=/; fi

# Text as a Windows build writes it: CR LF line ends.
as_text() {
  if windows; then printf '%s' "$1" | sed 's/$/\r/'; else printf '%s' "$1"; fi
}

# Something made to happen at a known moment of a run (a library preloaded into it), where this
# build can have it: on_call CALL COUNT FILE COMMAND runs COMMAND at the COUNT-th CALL ("read" or
# "flock") on FILE (any file when empty); then the command line that follows.
hook=${LOMVIK_TEST_RUN_ON_CALL:-}
[ ${#runner[@]} = 0 ] || hook=""
on_call() {
  LD_PRELOAD=$hook LOMVIK_ON_CALL=$1 LOMVIK_ON_COUNT=$2 LOMVIK_ON_FILE=$3 LOMVIK_ON_RUN=$4 "${@:5}"
}

bad() {
  echo "FAIL [$current]: $*"
  failed=$((failed + 1))
}

# Starts a case in an empty folder that any user may enter.
case_() {
  current=$1
  rm -rf "$work/case"
  mkdir "$work/case"
  chmod 755 "$work/case"
  cd "$work/case" || exit 1
}

# expect STATUS STDOUT [STDERR]: the last run's status, all of its standard output, and its standard
# error (empty unless given), each as a Windows build would write the text.
expect() {
  local ok=1
  [ "$status" = "$1" ] || { bad "status $status, expected $1"; ok=0; }
  if ! as_text "$2" | cmp -s - "$work/out"; then
    bad "standard output:"; cat -v "$work/out" | head -n 20; ok=0
  fi
  if ! as_text "${3:-}" | cmp -s - "$work/err"; then
    bad "standard error:"; cat -v "$work/err" | head -n 20; ok=0
  fi
  [ $ok = 1 ] && passed=$((passed + 1))
}

# holds FILE CONTENT: the file exists with exactly these bytes.
holds() {
  if [ ! -f "$1" ]; then bad "$1 missing"; return; fi
  printf '%s' "$2" | cmp -s - "$1" || { bad "$1 holds:"; od -c "$1" | head -n 5; }
}

absent() { [ ! -e "$1" ] || bad "$1 should not exist"; }

# memory_to_start COMMAND...: the smallest limit on the address space (ulimit -v, in KiB, to 64
# KiB) under which COMMAND succeeds; empty when even 256 MiB is too little. What a program needs
# just to be loaded differs from CPU to CPU (a larger register save area takes more for each
# thread), so memory limits in the tests are set above this, never at a fixed figure.
memory_to_start() {
  local low=0 high=262144 middle
  (ulimit -v $high && exec "$@") >/dev/null 2>&1 || return 0
  while [ $((high - low)) -gt 64 ]; do
    middle=$(((low + high) / 2))
    if (ulimit -v $middle && exec "$@") >/dev/null 2>&1; then high=$middle; else low=$middle; fi
  done
  echo $high
}

# The last line of every script: the counts, and the status.
finish_tests() {
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ]
}
