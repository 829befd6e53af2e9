# What the black-box test scripts share; sourced by each once it has set runner (the command that
# starts a program: empty, qemu-aarch64, wine...).
#
# LOMVIK_TEST_WINDOWS=1: a Windows build, whose text output ends lines with CR LF and whose folder
# search names files with backslashes. LOMVIK_TEST_SANITIZED=1: a sanitized build.
# LOMVIK_TEST_RUN_ON_CALL: the library that makes something happen at a known moment of a run.
#
# Which cases run:
# LOMVIK_TEST_GROUP=NAME runs only the cases of group NAME (unset: every group). A script puts
#   the cases of a group between `if group NAME; then` and `fi`, at the top level and unindented,
#   group called first in the condition; ctest runs each group as a test of its own
#   (tests/CMakeLists.txt), so that it reports as groups end and runs two at once.
# LOMVIK_TEST_FULL=1 (the full test presets) adds the long cases: `if needs full; then`.
# LOMVIK_TEST_SYSTEM_CHANGES=0 (configured with LOMVIK_TEST_SYSTEM_CHANGES=OFF) leaves out the
#   cases that make file systems, loop devices or mount namespaces, which run only as root and in
#   the full set: `if needs system; then`.
# A guard says what a case needs with needs (below), and a case it leaves out says so, with
# `else skip "WHAT: $lacking"` before the guard's fi; finish_tests counts them.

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

# run COMMAND ARGS...: runs it with its standard output and error in $work/out and $work/err, and
# its status in status (not in a pipeline, whose subshell would keep status to itself).
run() {
  "$@" >"$work/out" 2>"$work/err"
  status=$?
}

# as_nobody COMMAND ARGS...: runs it as the user nobody (root only).
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

passed=0
failed=0
skipped=0
current=""

group_seen=0
# group NAME: whether this run takes the cases of group NAME.
group() {
  [ -n "${LOMVIK_TEST_GROUP:-}" ] && [ "$LOMVIK_TEST_GROUP" != "$1" ] && return 1
  group_seen=1
}
full_set() { [ "${LOMVIK_TEST_FULL:-0}" = 1 ]; }
# needs WHAT...: whether this run has everything a case needs; if not, false, with what it lacks
# in $lacking, for skip. WHAT: root; native (the programs run here, not under an emulator); linux;
# unsanitized; hook (the run-on-call library); full (the full set, for a long case); system (a
# case that makes file systems, loop devices or mount namespaces: root, native, the full set, and
# system changes not turned off); or the name of a command this machine must have.
needs() {
  lacking=""
  local what
  for what in "$@"; do
    case $what in
      root) [ "$(id -u)" = 0 ] || lacking="needs root" ;;
      native) [ ${#runner[@]} = 0 ] || lacking="needs the programs to run here, not under ${runner[0]}" ;;
      linux) [ "$(uname -s)" = Linux ] || lacking="needs Linux" ;;
      unsanitized) ! sanitized || lacking="not in a sanitized build" ;;
      hook) [ -n "$hook" ] || lacking="needs the run-on-call library (a native, unsanitized Linux build)" ;;
      full) full_set || lacking="in the full set only (LOMVIK_TEST_FULL=1)" ;;
      system)
        if needs root native full && [ "${LOMVIK_TEST_SYSTEM_CHANGES:-1}" = 0 ]; then
          lacking="changes the system, which LOMVIK_TEST_SYSTEM_CHANGES=0 leaves out"
        fi
        ;;
      *) command -v "$what" >/dev/null || lacking="needs $what" ;;
    esac
    [ -z "$lacking" ] || return 1
  done
}
# skip WHY: a case, or a set of cases, that this run leaves out: said, and counted.
skip() {
  echo "SKIP: $1"
  skipped=$((skipped + 1))
}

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
  if [ -n "${LOMVIK_TEST_GROUP:-}" ] && [ $group_seen = 0 ]; then
    bad "no group $LOMVIK_TEST_GROUP in $(basename "$0")"
  fi
  echo "$passed passed, $failed failed, $skipped skipped"
  [ "$failed" = 0 ]
}
