#!/usr/bin/env bash
# Black-box tests of the Lomvik command: its standard output byte for byte, its standard error
# (always empty), its exit status and the files it leaves behind.
#
#   cli_test.sh PATH_TO_LOMVIK [RUNNER...]
#
# RUNNER, when given, starts the tool (for example qemu-aarch64, or wine for a Windows build).
# LOMVIK_TEST_WINDOWS=1 expects the messages with CR LF line ends (inf files never change) and
# leaves out the cases that need POSIX files such as FIFOs and /dev/full.
set -u

tool=$1
shift
runner=("$@")
case "$tool" in /*) ;; *) tool=$PWD/$tool ;; esac

source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
others_tool=$(copy_for_others "$tool")

banner=$'Lomvik v01.00: by velmoth3. ZK8/ZK9 crc calculator.\n\n'
usage="${banner}use:
  Lomvik [-n][-i][-v] filename

options:
  -n = new .inf file
  -i = only .inf file crc
  -v = only view result, no write to inf file
"
io_error="${banner}ERROR while read/write .INF file
"


# Runs the tool; standard input is empty unless redirected by the caller.
lomvik() { run "${runner[@]}" "$tool" "$@"; }

# The same, stopped if it has not ended after a minute, far longer than any run here takes: a run
# that waits for a FIFO or reads a device forever ends with status 124.
lomvik_no_hang() { run timeout 60 "${runner[@]}" "$tool" "$@"; }

# Keeps the standard output of the last run, byte for byte, in want.
keep_output() {
  want=$(cat "$work/out"; echo x)
  want=${want%x}
}

# expect_result CRC: status 0 and the result message with that CRC.
expect_result() { expect 0 "${banner}CRC = $1"$'\n'; }

if group options; then
# --- the command line -----------------------------------------------------------------------

case_ "no arguments"
lomvik
expect 255 "$usage"

for options in "-v" "-n" "-i" "-n -i -v -v"; do
  case_ "options only: $options"
  # shellcheck disable=SC2086
  lomvik $options
  expect 255 "$usage"
done

for name in "-x" "-N" "-nv" "--" "-"; do
  case_ "$name is a file name"
  printf abc >abc
  printf 'keep' >abc.inf
  lomvik "$name" abc
  expect 255 "$usage"
  holds abc.inf 'keep'
done

case_ "-i with an unknown option looks for its inf file"
printf 'ABCD1234\n' >abc.inf
lomvik -i -x abc
expect 255 "$io_error"
holds abc.inf $'ABCD1234\n'

case_ "-x names an existing file"
printf abc >-x
lomvik -v -x
expect_result 59d2

case_ "an option after the file name is ignored"
printf abc >abc
printf 'ABCD1234rest\n' >abc.inf
lomvik abc -v
expect 0 ""
holds abc.inf $'333d59d2rest\n'

# --- the option combinations ----------------------------------------------------------------

case_ "-v prints the data crc"
printf abc >abc
lomvik -v abc
expect_result 59d2
absent abc.inf
printf at >at
lomvik -v at
expect_result 0051

for options in "" "-n" "-i" "-v" "-i -v" "-n -i -v"; do
  case_ "an empty file name with options '$options'"
  printf '0000abcd\n' >.inf
  # shellcheck disable=SC2086
  lomvik $options ""
  expect 255 "$usage"
  holds .inf $'0000abcd\n'
done

case_ "-n -v creates nothing"
printf abc >abc
lomvik -n -v abc
expect_result 59d2
absent abc.inf

case_ "-n creates, -i -v shows the seal"
printf abc >abc
lomvik -n abc
expect 0 ""
holds abc.inf $'f23e59d2\n'
lomvik -i -v abc
expect_result f23e
holds abc.inf $'f23e59d2\n'

case_ "-n empties an existing inf file"
printf abc >abc
printf 'old content that goes\n' >abc.inf
lomvik -n abc
expect 0 ""
holds abc.inf $'f23e59d2\n'

case_ "empty data file"
: >empty
lomvik -n empty
expect 0 ""
holds empty.inf $'9a530000\n'

case_ "no option stamps in place and keeps the tail"
printf abc >abc
printf 'ABCD1234rest\r\nmore\n' >abc.inf
lomvik abc
expect 0 ""
lomvik -i -v abc
expect_result "$(head -c 4 abc.inf)"
[ "$(tail -c +5 abc.inf)" = $'59d2rest\r\nmore' ] || bad "tail changed: $(od -c abc.inf)"

case_ "no option grows a short inf file to eight bytes"
printf abc >abc
printf ab >abc.inf
lomvik abc
expect 0 ""
holds abc.inf '9e1659d2'

case_ "no option needs the inf file"
printf abc >abc
lomvik abc
expect 255 "$io_error"
absent abc.inf

for options in "-i" "-n -i"; do
  case_ "$options only re-seals"
  printf 'zzzz59d2\n' >abc.inf
  # shellcheck disable=SC2086
  lomvik $options abc
  expect 0 ""
  holds abc.inf $'f23e59d2\n'
  absent abc

  case_ "$options needs the inf file"
  printf abc >abc
  # shellcheck disable=SC2086
  lomvik $options abc
  expect 255 "$io_error"
  absent abc.inf
done

case_ "-i seals a four-byte inf file with 0000"
printf 'abcd' >x.inf
lomvik -i x
expect 0 ""
holds x.inf '0000'

case_ "a missing data file gives the usage message even when the inf file exists"
printf 'ABCD1234\n' >abc.inf
lomvik abc
expect 255 "$usage"
holds abc.inf $'ABCD1234\n'
lomvik -n abc
expect 255 "$usage"
holds abc.inf $'ABCD1234\n'

case_ "file names with spaces and directories"
mkdir "sub dir"
printf abc >"sub dir/a b"
lomvik -n "sub dir/a b"
expect 0 ""
holds "sub dir/a b.inf" $'f23e59d2\n'

case_ "a name in other scripts"
name='données-データ-данные.bin'
printf abc >"$name"
lomvik -n "$name"
expect 0 ""
holds "$name.inf" $'f23e59d2\n'

if windows; then
  case_ "backslash separators"
  mkdir "sub dir"
  printf abc >"sub dir/a b"
  lomvik -n 'sub dir\a b'
  expect 0 ""
  holds "sub dir/a b.inf" $'f23e59d2\n'
  lomvik -i -v '.\sub dir\a b'
  expect_result f23e

  case_ "wildcards stay as they are: the one file name is taken as given"
  printf abc >a.bin
  lomvik -v '*.bin'
  expect 255 "$usage"
fi
fi

if group files; then
# --- failures that are never reported as success ---------------------------------------------

case_ "a directory is not a data file"
mkdir dir
lomvik -v dir
expect 255 "$usage"
lomvik -n dir
expect 255 "$usage"
absent dir.inf

case_ "an inf file that is a directory"
mkdir x.inf
lomvik -i x
expect 255 "$io_error"

case_ "a long data file name"
long=$(printf 'd%.0s' {1..200})
mkdir "$long"
printf abc >"$long/$long"
lomvik -n "$long/$long"
expect 0 ""
holds "$long/$long.inf" $'f23e59d2\n'

case_ "a name the system refuses fails at open"
refused=$(printf 'a%.0s' {1..300})
lomvik -v "$refused"
expect 255 "$usage"
lomvik -i "$refused"
expect 255 "$io_error"

# The inf file is never the data file, whatever links lead from one to the other (on Windows, a hard
# link).
links=("ln -s" "ln")
windows && links=("ln")
for link in "${links[@]}"; do
  for options in "-n" "" "-i" "-n -i"; do
    case_ "an inf file linked ($link) to the data file: ${options:-no option}"
    printf abc >abc
    $link abc abc.inf
    # shellcheck disable=SC2086
    lomvik $options abc
    expect 255 "$io_error"
    holds abc abc
  done
done

if ! windows; then
  case_ "an inf name the system refuses is an inf error"
  name=$(printf 'b%.0s' {1..252})
  printf abc >"$name"
  lomvik -n "$name"
  expect 255 "$io_error"

  case_ "a pipe is read to its end"
  # Fed by process substitution, not a pipeline: a check on the right of a pipe runs in a subshell
  # and its failure would not be counted.
  lomvik -v /dev/stdin < <(printf abc)
  expect_result 59d2
  lomvik -v /dev/stdin < <(head -c 300000 /dev/zero)
  expect_result 0000
  mkfifo fifo
  printf abc >fifo &
  lomvik -v fifo
  expect_result 59d2
  wait

  case_ "a file that holds fewer bytes than its size"
  short=/sys/kernel/mm/transparent_hugepage/enabled
  if [ -r "$short" ] && [ "$(wc -c <"$short")" -lt "$(stat -c %s "$short")" ]; then
    lomvik -v "$short"
    expect 255 "$usage"
    printf 'x' >data
    ln -s "$short" data.inf
    lomvik -i data
    expect 255 "$io_error"
  else skip "a file that holds fewer bytes than its size: needs $short to be such a file"
  fi

  # An inf file must be a regular file: a device takes no CRC (/dev/null would "store" it, /dev/full
  # fails every write), and a FIFO is never waited for.
  for target in /dev/full /dev/null fifo; do
    for options in "-n" "" "-i" "-i -v"; do
      case_ "an inf file that is $target: ${options:-no option}"
      printf abc >abc
      if [ "$target" = fifo ]; then mkfifo abc.inf; else ln -s "$target" abc.inf; fi
      # shellcheck disable=SC2086
      lomvik_no_hang $options abc
      expect 255 "$io_error"
    done
  done

  if needs hook; then
    # What was read is no longer the file of that name when the run is over: another file renamed
    # over it, or the name removed, on the run's first read of it.
    for size in small large; do
      for options in "-n" "" "-v"; do
        for how in "renamed over" removed; do
          case_ "a $size data file whose name is $how while it is read: ${options:-no option}"
          if [ $size = small ]; then printf abc >d; else truncate -s 65M d; fi
          printf abd >d.new
          [ -z "$options" ] && printf 'keep' >d.inf
          command="mv d.new d"
          [ "$how" = removed ] && command="rm d"
          # shellcheck disable=SC2086
          on_call read 1 d "$command" lomvik $options d
          expect 255 "$usage"
          if [ "$how" = removed ]; then absent d; else holds d abd; fi
          if [ -z "$options" ]; then holds d.inf keep; else absent d.inf; fi
        done
      done
    done

    # Rewritten in place, of the same size, while it is read: the CRC would be of a mixture, the
    # first block of one content and the rest of the other. The writer may set the time of last
    # change back; the file's owner may, and root; and a file system that keeps times to the
    # second shows no change within that second. Read by root (whom the system tells of writers),
    # by root without that right, and from a file system that keeps times to the second.
    head -c 1M /dev/urandom >"$work/A"
    head -c 1M /dev/urandom >"$work/B"
    rewrite="dd if=$work/B of=d bs=64k conv=notrunc status=none"
    told="as root"
    untold="without the right to be told of writers"
    ways=("$told" "$untold")
    coarse=""
    if needs system mkfs.ext4 losetup; then
      coarse=$work/coarse
      truncate -s 64M "$work/coarse.img"
      mkdir "$coarse"
      # Inodes of 128 bytes keep times to the second.
      if mkfs.ext4 -q -I 128 "$work/coarse.img" >/dev/null 2>&1 && mount -o loop "$work/coarse.img" "$coarse"; then
        ways+=("$told, on a file system that keeps times to the second"
          "$untold, on a file system that keeps times to the second")
        trap 'umount "$coarse" 2>/dev/null; rm -rf "$work"' EXIT
      else
        coarse=""
        skip "a data file rewritten in place on a file system that keeps times to the second: cannot make or mount one here"
      fi
    else skip "a data file rewritten in place on a file system that keeps times to the second: $lacking"
    fi
    if needs root native; then
      for way in "${ways[@]}"; do
        for restore in "" "the time set back"; do
          case_ "a data file rewritten in place while it is read, $way${restore:+, }$restore"
          place=.
          [[ $way == *second ]] && place=$coarse
          command="$rewrite"
          [ -n "$restore" ] && command="$command; touch -r $work/ref d"
          as=()
          [[ $way == "$untold"* ]] && as=(setpriv --bounding-set -lease)
          for options in "-n" "-v"; do
            # The data file belongs to another user: only root is told of its writers.
            cp "$work/A" "$place/d"
            chown 65534 "$place/d"
            touch -r "$place/d" "$work/ref"
            printf 'keep' >"$place/d.inf"
            # shellcheck disable=SC2086
            (cd "$place" && on_call read 2 d "$command" "${as[@]}" "$tool" $options d) \
              >"$work/out" 2>"$work/err"
            status=$?
            expect 255 "$usage"
            holds "$place/d.inf" keep
          done
          rm -f "$place/d" "$place/d.inf"
        done
      done
    else skip "a data file rewritten in place while it is read: $lacking"
    fi
    [ -n "$coarse" ] && umount "$coarse"

    # A file that another run is creating is seen whole or not at all: a check that comes while
    # that run writes it finds no inf file yet, never an empty one; and one that comes while a run
    # writes a shorter inf file in place of a longer one finds the old one whole.
    case_ "a new inf file appears only whole"
    printf abc >abc
    on_call write 1 "" "'$tool' -i -v abc >'$work/seen'" lomvik -n abc
    expect 0 ""
    holds abc.inf $'f23e59d2\n'
    printf '%s' "$io_error" | cmp -s - "$work/seen" || { bad "a reader saw:"; cat "$work/seen"; }
    # A reader that takes no lock (a run that writes holds its own while it writes).
    printf 'ABCD1234 long tail\n' >abc.inf
    on_call write 1 "" "cat abc.inf >'$work/seen'" lomvik -n abc
    expect 0 ""
    holds abc.inf $'f23e59d2\n'
    holds "$work/seen" $'ABCD1234 long tail\n'
  else skip "data files renamed, removed or rewritten while they are read, and a new inf file seen as it is made: $lacking"
  fi
fi
fi

if group limits && ! windows; then
  case_ "files read to their end: a pseudo file and a character device"
  cat /proc/version >copy
  lomvik -v copy
  keep_output
  lomvik -v /proc/version
  expect 0 "$want"
  # One whose times are of a moment ago (a new process's): it is read more than once, until two
  # reads agree, and each read is of all of it.
  sleep 60 &
  # Until the new process runs sleep, its command line is the shell's.
  while [ "$(cat /proc/$!/comm)" != sleep ]; do sleep 0.01; done
  cat /proc/$!/cmdline >copy
  lomvik -v copy
  keep_output
  lomvik -v /proc/$!/cmdline
  expect 0 "$want"
  kill $!
  # A character device is read to its end, which /dev/zero never reaches: never "CRC = 0000". It is
  # stopped after two seconds, however far it got.
  ln -s /dev/zero zero
  timeout 2 "${runner[@]}" "$tool" -n zero >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" = 124 ] || bad "a device read to its end: status $status, expected to be stopped"
  absent zero.inf

  if [ -z "${LOMVIK_CRC_KERNEL:-}" ]; then
    if needs hook; then
      case_ "a data file that grows while it is read"
      head -c 1M /dev/zero >grows
      printf 'keep' >grows.inf
      for options in "-v" ""; do
        # shellcheck disable=SC2086
        on_call read 2 grows "printf x >>grows" lomvik $options grows
        expect 255 "$usage"
      done
      holds grows.inf keep
    else skip "a data file that grows while it is read: $lacking"
    fi

    if needs linux native; then
      # A write that began before the run opened the file moves neither its size nor its time
      # afterwards: a file that another program has open for writing is not read at all.
      case_ "a data file that another program has open for writing"
      printf abc >held
      printf 'keep' >held.inf
      exec 9>>held
      lomvik -v held
      expect 255 "$usage"
      lomvik held
      expect 255 "$usage"
      exec 9>&-
      holds held.inf keep
      lomvik -v held
      expect_result 59d2
    else skip "a data file that another program has open for writing: $lacking"
    fi

    if needs system losetup; then
      case_ "a block device is read to its end"
      head -c 1048576 /dev/urandom >image
      # Taken before the loop device holds the image open for writing.
      lomvik -v image
      keep_output
      if device=$(losetup -f --show image 2>/dev/null); then
        lomvik -v "$device"
        expect 0 "$want"
        losetup -d "$device"
      else skip "a block device is read to its end: cannot make a loop device here"
      fi
    else skip "a block device is read to its end: $lacking"
    fi
  fi

  case_ "the result cannot be written"
  printf abc >abc
  "${runner[@]}" "$tool" -v abc >/dev/full 2>"$work/err"
  [ $? = 255 ] || bad "standard output on a full disk: status not 255"
  "${runner[@]}" "$tool" -v abc >&- 2>"$work/err"
  [ $? = 255 ] || bad "standard output closed: status not 255"

  if needs flock; then
    # Whoever may read an inf file may lock it: a run waits for another's lock ten seconds at
    # most, then fails. The runs are stopped after a minute, should they wait for ever.
    case_ "an inf file that another program keeps locked"
    printf abc >abc
    printf 'f23e59d2\n' >abc.inf
    exec 8<abc.inf
    flock 8
    all=("" "-n" "-i" "-i -v")
    runs=()
    for i in "${!all[@]}"; do
      # shellcheck disable=SC2086
      timeout 60 "${runner[@]}" "$tool" ${all[$i]} abc >"$work/out$i" 2>"$work/err$i" &
      runs+=($!)
    done
    for i in "${!all[@]}"; do
      wait "${runs[$i]}"
      status=$?
      mv "$work/out$i" "$work/out"
      mv "$work/err$i" "$work/err"
      current="an inf file that another program keeps locked: ${all[$i]:-no option}"
      expect 255 "$io_error"
    done
    exec 8<&-
    holds abc.inf $'f23e59d2\n'
  else skip "an inf file that another program keeps locked: $lacking"
  fi

  if needs root; then
    # A run that writes follows no other user's link: in a folder that others may write, it could
    # lead anywhere.
    for target in victim nowhere; do
      for options in "-n" "" "-i"; do
        case_ "an inf file that is another user's link to ${target/victim/a file}: ${options:-no option}"
        printf abc >abc
        printf 'secret\n' >victim
        ln -s "$PWD/$target" abc.inf
        chown -h 65534 abc.inf
        # shellcheck disable=SC2086
        lomvik $options abc
        expect 255 "$io_error"
        holds victim $'secret\n'
        absent nowhere
      done
    done

    case_ "another user's link is followed by a run that only reads"
    printf 'f23e59d2\n' >elsewhere
    ln -s "$PWD/elsewhere" abc.inf
    chown -h 65534 abc.inf
    lomvik -i -v abc
    expect_result f23e

    case_ "the user's own link as the inf file, to a file or to where one is made"
    printf abc >abc
    mkdir store
    ln -s store/abc.inf abc.inf
    lomvik -n abc
    expect 0 ""
    holds store/abc.inf $'f23e59d2\n'
    printf 'ABCD1234rest\n' >store/abc.inf
    lomvik abc
    expect 0 ""
    holds store/abc.inf $'333d59d2rest\n'
  else skip "another user's link as the inf file, and the user's own: $lacking"
  fi

  if needs system unsanitized unshare strace; then
    # No /dev/full to stand in for a closed standard output (a minimal /dev): the message of a run
    # whose writes fail must still not land in the inf file it made.
    case_ "a closed standard output is never taken by a file, even without /dev"
    printf abc >abc
    printf 'f23e59d2\n' >abc.inf
    # shellcheck disable=SC2016
    unshare -m sh -c 'mount -t tmpfs none /dev && exec strace -f -qq -o "$1" -e trace=pwrite64 \
      -e inject=pwrite64:error=EIO sh -c "exec \"\$0\" -n abc >&-" "$2"' sh "$work/strace" "$tool" \
      2>"$work/err"
    status=$?
    [ $status = 255 ] || bad "status $status, expected 255"
    holds abc.inf $'f23e59d2\n'
  else skip "a closed standard output is never taken by a file, even without /dev: $lacking"
  fi

  if needs native unsanitized; then
    # Too little memory to read the inf file: the run fails with the message of its phase (an
    # emulator that runs the tool needs more memory than that itself).
    case_ "out of memory is a failure, never an abort"
    printf abc >abc
    start=$(memory_to_start "$tool" -v abc)
    { printf 'f23e59d2'; head -c 100M /dev/zero; } >abc.inf
    if [ -z "$start" ]; then
      bad "$tool -v abc does not run under any memory limit"
    else
      # From what the run needs to start up to where the inf file can be read: each limit ends
      # with the inf error or reads it all, and some limit ends with the inf error.
      for options in "" "-i -v"; do
        failures=0
        for limit in $start $((start + 64)) $((start + 128)) $((start + 256)) $((start + 512)); do
          printf 'f23e59d2' | dd of=abc.inf conv=notrunc status=none
          # shellcheck disable=SC2086
          (ulimit -v $limit && exec "$tool" $options abc) >"$work/out" 2>"$work/err"
          status=$?
          seen="status $status, $(cat "$work/out" "$work/err")"
          case "$seen" in
            "status 255, ${io_error%$'\n'}") failures=$((failures + 1)) ;;
            "status 0, ${banner}CRC = "* | "status 0, ") ;;
            *) bad "'$options' under ulimit -v $limit: $seen" ;;
          esac
        done
        [ $failures -gt 0 ] && passed=$((passed + 1)) || bad "'$options': no limit made the run fail"
      done
    fi
  else skip "out of memory is a failure, never an abort: $lacking"
  fi

  if needs native unsanitized; then
    case_ "a closed standard output never lets a message into the inf file"
    printf abc >abc
    printf 'f23e59d2\n' >abc.inf
    # With three descriptors at most, the next file opened would take standard output's place.
    prlimit --nofile=3:3 "$tool" -n abc >&- 2>"$work/err"
    [ $? = 255 ] || bad "status not 255"
    holds abc.inf $'f23e59d2\n'

    case_ "a reader that went away, or the file size limit, is a failure, not a signal"
    printf abc >abc
    status=$(python3 -c 'import os, subprocess, sys
read_end, write_end = os.pipe()
os.close(read_end)
print(subprocess.run([sys.argv[1], "-v", "abc"], stdout=write_end).returncode)' "$tool")
    [ "$status" = 255 ] || bad "standard output on a pipe nobody reads: status $status"
    # The limit keeps the message out of the output file too: only the status tells.
    (ulimit -f 0 && exec "$tool" -n abc) >"$work/out" 2>"$work/err"
    [ $? = 255 ] || bad "beyond the file size limit: status not 255"
  else skip "a closed standard output, a reader that went away, the file size limit: $lacking"
  fi

  if needs native root unsanitized setpriv; then
    case_ "a large file is read all the same when no second thread can be had"
    head -c $((70 << 20)) /dev/zero >large
    printf abc >>large
    lomvik -v large
    keep_output
    run as_nobody prlimit --nproc=1:1 "$others_tool" -v large
    expect 0 "$want"
  else skip "a large file is read all the same when no second thread can be had: $lacking"
  fi

  if needs full; then
  case_ "files beyond 4 GiB are read to their last byte"
  truncate -s 5G big
  printf abc >>big
  lomvik -v big
  expect_result 59d2
  printf '0000' >big.inf
  truncate -s 5G big.inf
  printf abc >>big.inf
  lomvik -i -v big
  expect_result 59d2
  else skip "files beyond 4 GiB are read to their last byte: $lacking"
  fi
fi

finish_tests
