#!/usr/bin/env bash
# Black-box tests of what another user can plant, what a crash leaves, and what a tie in time
# means, for Lomvik, Lomvik-check and Lomvik-stamp alike: links of other users, PATHs that name one
# folder twice or another through a link, runs killed at every step, hard-linked snapshots, file
# systems reached through a link, a write under way while a file is read, and times of one tick.
#
#   trust_test.sh PATH_TO_LOMVIK PATH_TO_LOMVIK_CHECK PATH_TO_LOMVIK_STAMP [STALLED_WRITER]
#
# Most cases need root (another user's files, mounts, strace); each that cannot run here says so.
set -u

lomvik=$1
check=$2
stamp=$3
stalled_writer=${4:-}
runner=()
for program in lomvik check stamp; do
  case "${!program}" in /*) ;; *) printf -v "$program" '%s' "$PWD/${!program}" ;; esac
done
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"


# The user nobody, with copies of the programs it may run.
if needs root setpriv; then
  others_lomvik=$(copy_for_others "$lomvik")
  others_check=$(copy_for_others "$check")
  others_stamp=$(copy_for_others "$stamp")
fi

# --- what another user plants -------------------------------------------------------------------

if needs root unsanitized setpriv timeout; then
  case_ "another user's links: no run waits or reads without end, and none tells a file's CRC"
  mkdir t
  chmod 1777 t
  printf 'secret\n' >"$work/secret"
  chmod 600 "$work/secret"
  as_nobody sh -c 'cd t && printf x >ok && ln -s /proc/kmsg log && printf 00000000 >log.inf &&
    ln -s /proc/self/pagemap map && printf 00000000 >map.inf && ln -s "$1" secret' sh "$work/secret"
  # A dry run refuses them as the real run does.
  for dry_run in --dry-run ""; do
    run timeout -s KILL 60 "$stamp" $dry_run t
    expect 2 "t/log: FAILED t/log is a link that belongs to another user
t/map: FAILED t/map is a link that belongs to another user
t/ok: created${dry_run:+ (dry run)}
t/secret: FAILED t/secret is a link that belongs to another user
" $'Lomvik-stamp: 3 of 4 files failed: 3 could not be read\n'
  done
  absent t/secret.inf
  run timeout -s KILL 60 "$lomvik" -n t/secret
  [ "$status" = 255 ] && passed=$((passed + 1)) || bad "Lomvik -n: status $status"
  absent t/secret.inf
  # A check only reads, and follows any link: but a pseudo file is read only as far as its size.
  run timeout -s KILL 60 "$check" -q t
  [ "$status" = 1 ] || [ "$status" = 2 ] && passed=$((passed + 1)) ||
    bad "Lomvik-check: status $status (137: it hung)"
else skip "another user's links: $lacking"
fi

# --- a dry run foretells the real run ----------------------------------------------------------

# trust_fixture DIR: in DIR/tree, one file of each case the trust rounds met, dated the same on
# every call (what a dry run must foretell); beside it, the places its links and snapshot reach.
trust_fixture() {
  local d=$1/tree s=$1/snap o=$1/store
  mkdir -p "$d" "$s" "$o"
  printf abc >"$d/ok"; printf 'f23e59d2\n' >"$d/ok.inf"
  printf abc >"$d/new"
  printf abd >"$d/stale"; printf 'f23e59d2\n' >"$d/stale.inf"; touch -d '2020-01-01' "$d/stale.inf"
  printf abd >"$d/damaged"; printf 'f23e59d2\n' >"$d/damaged.inf"; touch -d '2019-01-01' "$d/damaged"
  printf abc >"$d/seal"; printf '000059d2\n' >"$d/seal.inf"
  printf abc >"$d/malformed"; printf 'F23E59D2\n' >"$d/malformed.inf"
  printf 'f23e59d2\n' >"$d/orphan.inf"
  printf abc >"$d/own"; ln "$d/own" "$d/own.inf"
  mkfifo "$d/fifo"; printf 'f23e59d2\n' >"$d/fifo.inf"
  printf abc >"$d/future"; touch -d '+1 day' "$d/future"
  printf abc >"$d/ahead"; printf 'f23e59d2\n' >"$d/ahead.inf"; touch -d '2030-01-01' "$d/ahead"
  printf abd >"$d/snapshot"; printf 'f23e59d2 tail\n' >"$d/snapshot.inf"
  touch -d '2020-01-01' "$d/snapshot.inf"; ln "$d/snapshot.inf" "$s/snapshot.inf"
  printf abc >"$d/tie"; printf 'f23e59d2\n' >"$d/tie.inf"; touch -d '2021-01-01' "$d/tie" "$d/tie.inf"
  ln "$d/tie.inf" "$s/tie.inf"
  printf abc >"$d/linked"; ln -s ../store/linked.inf "$d/linked.inf"
  printf abc >"$d/locked"; printf 'f23e59d2\n' >"$d/locked.inf"; touch -d '2020-01-01' "$d/locked.inf"
  printf abd >"$d/immutable"; printf 'f23e59d2\n' >"$d/immutable.inf"
  touch -d '2020-01-01' "$d/immutable.inf"
  chattr +i "$d/immutable.inf" 2>/dev/null || rm -f "$d/immutable" "$d/immutable.inf"
  printf 'f23e59d2\n' >"$d/.left.inf.4321-0"; touch -d '1 hour ago' "$d/.left.inf.4321-0"
  printf 'secret\n' >"$o/secret"
  printf abc >"$d/foreign"; ln -s "$o/secret" "$d/foreign.inf"; chown -h 65534 "$d/foreign.inf"
}

# tree_state DIR: every file below DIR with its kind, size, links, mode, time and bytes.
tree_state() {
  (cd "$1" && find . -printf '%p %y %s %n %m %T@ %l\n' | sort &&
    find . -type f -exec sha256sum {} + | sort)
}

if needs root flock chattr setpriv; then
  for as in root nobody; do for mode in "" --new --reseal --force; do
    case_ "a dry run foretells what the real run does, in every case it meets, as $as${mode:+ ($mode)}"
    if [ $as = root ]; then stamping=("$stamp"); else stamping=(as_nobody "$others_stamp"); fi
    trust_fixture dry
    trust_fixture real
    before=$(tree_state dry)
    # A lock held by another program, on each tree's inf file.
    exec 8<dry/tree/locked.inf 9<real/tree/locked.inf
    flock 8
    flock 9
    cd "$work/case/dry/tree" && run "${stamping[@]}" $mode --json --dry-run .
    dry_status=$status
    cp "$work/out" "$work/dry.json"
    cd "$work/case/real/tree" && run "${stamping[@]}" $mode --json .
    cd "$work/case" || exit 1
    exec 8<&- 9<&-
    chattr -i dry/tree/immutable.inf real/tree/immutable.inf 2>/dev/null
    [ "$dry_status" = "$status" ] || bad "status: dry run $dry_status, real run $status"
    sed 's/,"dry_run":true//' "$work/dry.json" | cmp -s - "$work/out" && passed=$((passed + 1)) ||
      bad "foretold, then done: $(diff <(sed 's/,"dry_run":true//' "$work/dry.json") "$work/out")"
    [ "$(tree_state dry)" = "$before" ] && passed=$((passed + 1)) ||
      bad "the dry run changed: $(diff <(echo "$before") <(tree_state dry) | head -n 10)"
  done; done
else skip "a dry run foretells what the real run does: $lacking"
fi

# --- what a replace keeps -----------------------------------------------------------------------

# An inf file with other names is replaced by a new file: it keeps the old one's mode, owner,
# group, ACL and user extended attributes, on each file system that has them; a run that cannot
# keep the owner or the group (not root) gives no one more access than the old file did.
# replaced_fixture FOLDER MODE ACL: a data file a, changed after its inf file a.inf, which holds a
# right stamp of older content, has MODE and the ACL entry ACL, and a second name (snapshot.inf).
replaced_fixture() {
  rm -rf "$1/r"
  mkdir "$1/r"
  cd "$1/r" || exit 1
  printf abd >a
  printf 'f23e59d2 tail\n' >a.inf
  touch -d '1 hour ago' a.inf
  chmod "$2" a.inf
  setfacl -m "$3" a.inf && setfattr -n user.origin -v build-7 a.inf && ln a.inf snapshot.inf
}
if needs root system unsanitized setpriv setfacl getfacl setfattr getfattr mkfs.ext4 losetup; then
  for fs in ext4 tmpfs; do
    mounted="$work/fs-$fs"
    mkdir -p "$mounted"
    if [ "$fs" = ext4 ]; then
      truncate -s 8M "$work/fs.img" && mkfs.ext4 -q "$work/fs.img" >/dev/null 2>&1 &&
        mount -o loop,user_xattr,acl "$work/fs.img" "$mounted"
    else
      mount -t tmpfs -o size=8m none "$mounted"
    fi || { skip "a replace on $fs: cannot mount one here"; continue; }
    if ! (replaced_fixture "$mounted" 640 u:daemon:r) 2>/dev/null; then
      skip "a replace on $fs: this file system has no ACLs or user extended attributes"
      umount "$mounted"
      continue
    fi

    case_ "a replace on $fs keeps mode, owner, group, ACL and user attributes"
    replaced_fixture "$mounted" 640 u:daemon:r
    chown 65534:65534 a.inf
    acl_before=$(getfacl -cp a.inf)
    run "$stamp" a
    expect 0 $'a: updated\n'
    holds a.inf $'12e54401 tail\n'
    holds snapshot.inf $'f23e59d2 tail\n'
    [ "$(stat -c '%a %u %g %h' a.inf)" = "640 65534 65534 1" ] && passed=$((passed + 1)) ||
      bad "mode, owner, group, links: $(stat -c '%a %u %g %h' a.inf)"
    [ "$(getfacl -cp a.inf)" = "$acl_before" ] && passed=$((passed + 1)) ||
      bad "ACL: $(getfacl -cp a.inf)"
    [ "$(getfattr --only-values -n user.origin a.inf 2>/dev/null)" = build-7 ] &&
      passed=$((passed + 1)) || bad "user.origin lost"

    case_ "a replace on $fs that cannot keep the owner and the group grants no more"
    replaced_fixture "$mounted" 664 u:daemon:rw
    chown 65534:65534 . a
    run as_nobody "$others_stamp" a
    expect 0 $'a: updated (owner and group not kept)\n'
    holds a.inf $'12e54401 tail\n'
    # Nobody could read it as one of the others, and so may its group: no more than that.
    [ "$(stat -c '%a %u %g' a.inf)" = "444 65534 65534" ] && passed=$((passed + 1)) ||
      bad "mode, owner, group: $(stat -c '%a %u %g' a.inf)"
    if getfacl -cp a.inf | grep -q daemon; then
      bad "the ACL, whose entries were for the old owner and group, was carried over"
    else passed=$((passed + 1))
    fi
    [ "$(getfattr --only-values -n user.origin a.inf 2>/dev/null)" = build-7 ] &&
      passed=$((passed + 1)) || bad "user.origin lost"
    cd "$work" || exit 1
    umount "$mounted"
  done
else skip "what a replace keeps: $lacking"
fi

# --- every PATH accounted for ---------------------------------------------------------------------

case_ "every PATH is done, and each file once, however it is spelled"
mkdir p q
printf abc >p/a
printf xyz >q/b
"$stamp" -q p q
printf 'ffff0000\n' >q/b.inf
touch -d '1 hour ago' q/b
ln -s ../q p/lnk
damaged="FAILED damaged: inf says 0000, file has 9d0d, not modified since it was stamped; seal: inf says ffff, inf file has 9a53"
run "$check" p p/../q
expect 1 "p/a: OK
p/../q/b: $damaged
" $'Lomvik-check: 1 of 2 files failed: 1 damaged\n'
run "$check" p p/lnk
expect 1 "p/a: OK
p/lnk/b: $damaged
" $'Lomvik-check: 1 of 2 files failed: 1 damaged\n'
run "$check" p ./p p//a "$PWD/p" ./p/a
expect 0 $'p/a: OK\n'
rm q/b.inf
run "$stamp" p p/lnk
expect 0 $'p/a: unchanged\np/lnk/b: created\n'
holds q/b.inf $'89259d0d\n'

# --- a crash leaves the old inf file or the whole new one --------------------------------------

if needs root unsanitized strace; then
  case_ "a run killed at any step leaves the old inf file or the whole, sealed new one"
  # kill_points WANT MAKE COMMAND...: runs COMMAND once for each of its steps, killed there; after
  # each, d.inf is what MAKE made or WANT, and some kills leave each (a kill that never took effect
  # would leave the old file every time).
  kill_points() {
    local want=$1 make=$2 call when old=0 new=0
    shift 2
    for call in openat pwrite64 write ftruncate fchmod fchown linkat renameat renameat2 unlinkat \
      flock newfstatat fstat close utimensat; do
      for when in 1 2 3; do
        rm -f d.inf .d.inf.*
        eval "$make"
        cp d.inf "$work/old"
        # In a shell of its own, which says nothing of the kill.
        (strace -f -qq -o /dev/null -e "inject=$call:signal=KILL:when=$when" "$@"; :) >/dev/null 2>&1
        if cmp -s d.inf "$work/old"; then
          old=$((old + 1))
        elif printf '%s' "$want" | cmp -s - d.inf; then
          new=$((new + 1))
        else
          bad "$* killed at $call #$when left:"
          od -c d.inf | head -n 3
        fi
      done
    done
    [ $old -gt 0 ] && [ $new -gt 0 ] && passed=$((passed + 1)) ||
      bad "$*: kills left the old file $old times and the new one $new times"
  }
  printf abc >d
  touch -d '1 hour ago' d
  tail="printf '00000000 a long tail.....\\n' >d.inf"
  kill_points $'f23e59d2\n' "$tail" "$stamp" -n d
  kill_points $'f23e59d2\n' "$tail" "$lomvik" -n d
  kill_points $'f23e59d2\n' "printf 'XYZ long and malformed\\n' >d.inf" "$stamp" --force d
  kill_points $'fd8859d2 a long tail.....\n' "$tail" "$lomvik" d
  kill_points $'fd8859d2 a long tail.....\n' "$tail; touch -d '2 hours ago' d.inf" "$stamp" d
  kill_points $'353d0000 a long tail.....\n' "$tail" "$lomvik" -i d
  kill_points $'353d0000 a long tail.....\n' "$tail" "$stamp" -i d
  # With another name (a snapshot's), the new file takes the old one's place.
  kill_points $'fd8859d2 a long tail.....\n' "$tail; ln -f d.inf snapshot.inf" "$lomvik" d
else skip "a run killed at any step: $lacking"
fi

if needs unsanitized strace; then
  case_ "a new inf file whose content cannot be written is never put in place"
  # Where a file cannot be made without a name, it is made under a passing name and renamed into
  # place: each open in turn fails as on such a file system, and every write fails. Some of the
  # runs must have come as far as the write, and said that it failed.
  printf abc >d
  touch -d '1 hour ago' d
  for program in "$lomvik" "$stamp"; do
    said=0
    for when in 1 2 3 4 5 6 7 8; do
      rm -f d.inf .d.inf.*
      strace -f -qq -o /dev/null -e "inject=openat:error=EOPNOTSUPP:when=$when" \
        -e inject=pwrite64:error=EINVAL "$program" -n d >"$work/out" 2>&1
      if [ -e d.inf ] && ! printf 'f23e59d2\n' | cmp -s - d.inf; then
        bad "$program -n d, open #$when failing, left:"
        od -c d.inf | head -n 3
      fi
      grep -qE 'ERROR while read/write .INF file|cannot write d.inf' "$work/out" && said=$((said + 1))
    done
    [ $said -gt 0 ] && passed=$((passed + 1)) || bad "$program -n d: no run came as far as the write"
  done
else skip "a new inf file whose content cannot be written: $lacking"
fi

# --- never written through another name -------------------------------------------------------

case_ "a snapshot made with hard links keeps its inf files when the tree is stamped again"
mkdir s1
printf 'image v1' >s1/a
"$stamp" -q s1
cp -al s1 s2 2>/dev/null || { mkdir s2 && ln s1/a s2/a && ln s1/a.inf s2/a.inf; }
touch -d '1 hour ago' s2/a.inf
printf 'image v2' >s2/a.new
mv s2/a.new s2/a
run "$stamp" s2
expect 0 $'s2/a: updated\n'
run "$check" s1 s2
expect 0 $'s1/a: OK\ns2/a: OK\n'
printf 'image v3' >s2/a.new
mv s2/a.new s2/a
ln -f s2/a.inf s3.inf
"$lomvik" s2/a
run "$check" s1
expect 0 $'s1/a: OK\n'
cmp -s s2/a.inf s3.inf && bad "Lomvik wrote through another name of the inf file"

# --- durable means forced out ------------------------------------------------------------------

if needs system unsanitized strace mount; then
  case_ "every file system that received an inf file is forced out, one reached through a link too"
  mkdir other
  if mount -t tmpfs lomvik-test other; then
    printf abc >a
    ln -s other/a.inf a.inf
    strace -f -qq -y -e trace=syncfs -o "$work/trace" "$stamp" a >"$work/out" 2>"$work/err"
    status=$?
    expect 0 $'a: created\n'
    grep -q "syncfs([0-9]*<$PWD/other/a.inf>" "$work/trace" && passed=$((passed + 1)) ||
      bad "no syncfs of the other file system: $(cat "$work/trace")"
    umount other
  else
    skip "every file system forced out, one reached through a link: cannot mount a tmpfs here"
  fi
else skip "every file system forced out, one reached through a link: $lacking"
fi

# --- no mixed CRC without a lease ---------------------------------------------------------------

if needs root unsanitized hook setpriv && [ -n "$stalled_writer" ]; then
  case_ "a write under way when the read begins is not stamped, by a user who may not take a lease"
  mkdir w
  chmod 1777 w
  head -c $((128 << 10)) /dev/zero | tr '\0' A >w/d
  chmod 666 w/d
  hook_copy=$(copy_for_others "$hook")
  mkfifo "$work/go"
  exec 7<>"$work/go"
  "$stalled_writer" w/d B <&7 >"$work/writer" 2>&1 &
  writer=$!
  until grep -q stalled "$work/writer" 2>/dev/null || ! kill -0 $writer 2>/dev/null; do sleep 0.05; done
  if grep -q stalled "$work/writer"; then
    # The first read of the data file sees half of each; the write ends before a second one.
    (cd w && LD_PRELOAD=$hook_copy LOMVIK_ON_CALL=read LOMVIK_ON_COUNT=2 LOMVIK_ON_FILE=d \
      LOMVIK_ON_RUN="echo >&7; until grep -q done '$work/writer'; do sleep 0.05; done" \
      as_nobody "$others_stamp" -n d) >"$work/out" 2>"$work/err"
    status=$?
    echo >&7  # a run that read only once never let the writer go on
    wait $writer
    expect 0 $'d: created\n'
    stamped=$(cut -c 5-8 w/d.inf)
    crc=$("$lomvik" -v w/d | sed -n 's/^CRC = //p')
    [ "$stamped" = "$crc" ] && passed=$((passed + 1)) ||
      bad "stamped $stamped for a file whose CRC is $crc: a mixture"
  else
    wait $writer
    [ $? = 77 ] && skip "a write under way: no userfaultfd here" || bad "the writer: $(cat "$work/writer")"
  fi
  exec 7>&-
else skip "a write under way: ${lacking:-needs the stalled writer}"
fi

# --- a tie in time is not damage -------------------------------------------------------------

# tie_cases FOLDER ROUNDS: an image rebuilt in the same tick as its stamp is never called damaged,
# and damage that leaves the time alone is always found.
tie_cases() {
  local folder=$1 rounds=$2 i failures=0
  mkdir -p "$folder/g"
  for ((i = 0; i < rounds; i++)); do
    printf "v$i" >"$folder/g/img"
    "$stamp" -q "$folder/g" || failures=$((failures + 1))
    "$check" -q "$folder/g" || failures=$((failures + 1))
  done
  [ $failures = 0 ] && passed=$((passed + 1)) || bad "$failures of $rounds rebuilds in $folder failed"
  printf 'v0' >"$folder/g/img"
  "$lomvik" -n "$folder/g/img"
  touch -r "$folder/g/img" "$work/ref"
  printf 'v1' >"$folder/g/img"
  touch -r "$work/ref" "$folder/g/img"
  run "$check" -q "$folder/g"
  expect 1 "$folder/g/img: FAILED damaged: inf says 6dd1, file has b2fa, not modified since it was stamped
" $'Lomvik-check: 1 of 1 files failed: 1 damaged\n'
  run "$stamp" -q "$folder/g"
  expect 1 "$folder/g/img: FAILED damaged: inf says 6dd1, file has b2fa, not modified since it was stamped
" $'Lomvik-stamp: 1 of 1 files failed: 1 damaged\n'
}

case_ "a tie in time is not damage, and damage is always found"
tie_cases here 20
if needs system mkfs.ext4 losetup; then
  case_ "a tie in time on a file system that keeps times to the second"
  truncate -s 32M "$work/coarse.img"
  mkdir coarse
  # Inodes of 128 bytes keep times to the second.
  if mkfs.ext4 -q -I 128 "$work/coarse.img" >/dev/null 2>&1 && mount -o loop "$work/coarse.img" coarse; then
    trap 'umount "$work/case/coarse" 2>/dev/null; rm -rf "$work"' EXIT
    tie_cases coarse 3
    umount coarse
  else
    skip "a tie in time on a file system that keeps times to the second: cannot mount one here"
  fi
else skip "a tie in time on a file system that keeps times to the second: $lacking"
fi

finish_tests
