#!/usr/bin/env bash
# Whole-process benchmarks of Lomvik, Lomvik-check and Lomvik-stamp against everyday tools, on
# files in the page cache (and, for stamp-cold, read from the disk). Runs are interleaved (the tools take turns) and the script prints the median time of each
# and the median of the pairwise ratios, so that a noisy machine hurts less.
#
#   bench/whole_process.sh [WHAT] [RUNS]
#
# WHAT is one of
#   large  `Lomvik -v FILE` on a 1 GiB file (LOMVIK_BENCH_MIB sets the size) against
#          `cat FILE > /dev/null`, `cksum FILE` and whichever of xxhsum, b3sum, rhash and crc32 are
#          installed; also the peak memory of Lomvik
#   small  a loop of `Lomvik -v FILE`, and one of `Lomvik -n FILE`, over 300 files of 1 B to 64 KiB
#          against the same loop of `cksum FILE`: the cost of starting a process per file
#   check  `Lomvik-check -s TREE` on 10,000 stamped files of 1 B to 64 KiB in 100 folders against
#          `find TREE -type f ! -name '*.inf' -exec cksum {} + > /dev/null`, and against the floor
#          of that work (bench/check_floor.cpp: list the folders, read each data file and its inf
#          file, two threads; no CRC, no parsing, no output) and the floor with the system calls
#          that Lomvik-check's guarantees cost (check_floor --guarded: status calls and a lock)
#   stamp  on such a tree: `Lomvik-stamp -s TREE` creating the 10,000 inf files (its closing sync
#          included) and then again with nothing to do, against `Lomvik-check -s TREE`; creating
#          them against the floor of that work (bench/stamp_floor.cpp: read each data file, create
#          its 9-byte inf file with O_CREAT|O_EXCL, two threads, one syncfs); and the
#          one-process-per-file loop `find TREE ... -exec Lomvik -n {} \;` (3 runs of it)
#   stamp-cold  as root: the same tree read from the disk (the page cache dropped before each run):
#          `Lomvik-check -s` and `Lomvik-stamp -s` with nothing to do, against
#          `find TREE -type f ! -name '*.inf' -exec cksum {} +`; and `Lomvik-check -s` against the
#          floor of checking (bench/check_floor.cpp), both read from the disk
#   future `Lomvik-stamp -s` creating 1,000 inf files of data files dated a day ahead of the clock,
#          against 1,000 dated an hour back
#   memory  the peak resident memory of Lomvik-stamp and Lomvik-check on 100,000 small files
#   state  `Lomvik-check -s --state=FILE TREE` on the tree of check, its state kept from run to run,
#          against `Lomvik-check -s TREE` (goal: within 1.15x)
#   limited  as root: ten `Lomvik-check --state=FILE --max-bytes=100M` runs that together cover a
#          tree of 1,000 files of 1 MiB, the page cache dropped before each, against one full run
#          with the cache dropped (goal: within 1.3x)
#   state-memory  `Lomvik-check -s --state=FILE` on 1,000,000 stamped files of a few bytes
#          (LOMVIK_BENCH_STATE_FILES sets the number): the peak resident memory of the run that
#          makes the state and of the next, and the state's size a file (goals: under 200 MB, and
#          under 200 bytes a file); not in all, for the million files take a while to make
#   all    small, check, large, stamp, future, memory and state (the default)
# RUNS is the number of interleaved runs (default 11).
#
# LOMVIK, LOMVIK_CHECK and LOMVIK_STAMP name the programs (default build/default/Lomvik, ...-check
# and ...-stamp); LOMVIK_STAMP_FLOOR and LOMVIK_CHECK_FLOOR the floor programs (the bench preset
# builds them as lomvik_stamp_floor and lomvik_check_floor; unset, the script compiles
# bench/stamp_floor.cpp or bench/check_floor.cpp with ${CXX:-c++}). With
# LOMVIK_BENCH_CSV=FILE each comparison also appends "what,tool,median seconds,ratio" lines to FILE;
# with LOMVIK_BENCH_SVG=FILE the large-file comparison is drawn as a bar chart (SVG) in FILE.
# Needs bash, coreutils, findutils and awk; GNU time (/usr/bin/time) for the peak memory.
set -euo pipefail

what=${1:-all}
runs=${2:-11}
lomvik=${LOMVIK:-build/default/Lomvik}
lomvik_check=${LOMVIK_CHECK:-build/default/Lomvik-check}
lomvik_stamp=${LOMVIK_STAMP:-build/default/Lomvik-stamp}
stamp_floor=${LOMVIK_STAMP_FLOOR:-}
check_floor=${LOMVIK_CHECK_FLOOR:-}
bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
csv=${LOMVIK_BENCH_CSV:-}
svg=${LOMVIK_BENCH_SVG:-}

for program in "$lomvik" "$lomvik_check" "$lomvik_stamp"; do
  [ -x "$program" ] || {
    echo "no executable at $program; build first (cmake --workflow --preset default)" >&2
    exit 2
  }
done
lomvik=$(realpath "$lomvik")
lomvik_check=$(realpath "$lomvik_check")
lomvik_stamp=$(realpath "$lomvik_stamp")

chart_rows=()
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

cpu=$(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2- | sed 's/^ //')
echo "CPU: ${cpu:-unknown}, $(nproc) processors; crc kernel: ${LOMVIK_CRC_KERNEL:-best usable}"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Wall time of one run of a shell command line, in nanoseconds. "PREPARE ||| COMMAND" runs PREPARE
# first, untimed.
time_ns() {
  local start end command=$1
  if [[ $command == *' ||| '* ]]; then
    eval "${command%% ||| *}" >/dev/null 2>&1
    command=${command#* ||| }
  fi
  start=$(date +%s%N)
  eval "$command" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $((end - start))
}

# compare TITLE NAME1 COMMAND1 NAME2 COMMAND2 ...: runs the commands in turns, RUNS times, and
# prints each one's median time and its median ratio to the first.
compare() {
  local title=$1
  shift
  local -a names=() commands=()
  while [ $# -gt 0 ]; do
    names+=("$1")
    commands+=("$2")
    shift 2
  done
  local count=${#names[@]} i run
  local -a times ratios
  for ((i = 0; i < count; i++)); do
    times[i]=""
    ratios[i]=""
  done
  for ((run = 0; run < runs; run++)); do
    local first=""
    for ((i = 0; i < count; i++)); do
      local t
      t=$(time_ns "${commands[i]}")
      times[i]+="$t "
      [ -z "$first" ] && first=$t
      ratios[i]+="$(awk -v a="$t" -v b="$first" 'BEGIN { print a / b }') "
    done
  done
  echo
  echo "$title ($runs interleaved runs; ratio: median of the pairwise ratios to ${names[0]})"
  for ((i = 0; i < count; i++)); do
    local m r
    m=$(printf '%s\n' ${times[i]} | median | awk '{ printf "%.4f", $1 / 1e9 }')
    r=$(printf '%s\n' ${ratios[i]} | median | awk '{ printf "%.3f", $1 }')
    printf '  %-48s %9s s   %6sx\n' "${names[i]}" "$m" "$r"
    [ -n "$csv" ] && echo "$title,${names[i]},$m,$r" >>"$csv"
    chart_rows+=("${names[i]}"$'\t'"$m"$'\t'"$r")
  done
  return 0
}

# draw_chart FILE TITLE: the rows of the last comparison as horizontal bars, one per tool, each as
# long as its ratio to the first; Lomvik's bars stand out.
draw_chart() {
  printf '%s\n' "${chart_rows[@]}" | awk -F '\t' -v title="$2" '
    function esc(s) { gsub(/&/, "\\&amp;", s); gsub(/</, "\\&lt;", s); gsub(/>/, "\\&gt;", s); return s }
    { name[NR] = $1; seconds[NR] = $2; ratio[NR] = $3; if ($3 > top) top = $3 }
    END {
      left = 230; room = 420; bar = 26; gap = 12; head = 64
      height = head + NR * (bar + gap) + 40
      scale = room / (top > 1 ? top : 1)
      printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"760\" height=\"%d\" viewBox=\"0 0 760 %d\" font-family=\"sans-serif\" font-size=\"13\">\n", height, height
      printf "<rect width=\"760\" height=\"%d\" fill=\"white\"/>\n", height
      printf "<text x=\"20\" y=\"28\" font-size=\"15\" font-weight=\"bold\">%s</text>\n", esc(title)
      printf "<text x=\"20\" y=\"48\" fill=\"#555\">time as a ratio to %s (shorter is faster; median of interleaved runs)</text>\n", esc(name[1])
      x = left + scale
      printf "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#333\" stroke-dasharray=\"4 3\"/>\n", x, head - 6, x, height - 28
      printf "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\" fill=\"#333\">1.0</text>\n", x, height - 12
      for (i = 1; i <= NR; i++) {
        y = head + (i - 1) * (bar + gap)
        colour = (name[i] ~ /^Lomvik/) ? "#d9534f" : "#7a8ca3"
        printf "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>\n", left - 10, y + 18, esc(name[i])
        printf "<rect x=\"%d\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\"/>\n", left, y, ratio[i] * scale, bar, colour
        printf "<text x=\"%.1f\" y=\"%d\" stroke=\"white\" stroke-width=\"4\" paint-order=\"stroke\">%.2fx (%.3f s)</text>\n", left + ratio[i] * scale + 8, y + 18, ratio[i], seconds[i]
      }
      print "</svg>"
    }' >"$1"
  echo "  chart: $1"
}

# Files of 1 B to 64 KiB, the same sizes on every run of the script.
small_files() {
  local folder=$1 count=$2 prefix=${3:-f} i
  mkdir -p "$folder"
  for ((i = 0; i < count; i++)); do
    head -c $(((i * 7919) % 65536 + 1)) /dev/urandom >"$folder/$prefix$i"
  done
}

bench_large() {
  local size_mib=${LOMVIK_BENCH_MIB:-1024}
  local file=$dir/large.bin
  head -c "$((size_mib << 20))" /dev/urandom >"$file"
  cat "$file" >/dev/null # into the page cache
  local -a peers=()
  command -v xxhsum >/dev/null && peers+=("xxhsum -H3 FILE" "xxhsum -H3 '$file'")
  command -v b3sum >/dev/null && peers+=("b3sum FILE" "b3sum '$file'")
  command -v rhash >/dev/null && peers+=("rhash --crc32 FILE" "rhash --crc32 '$file'")
  command -v crc32 >/dev/null && peers+=("crc32 FILE" "crc32 '$file'")
  chart_rows=()
  compare "large: a ${size_mib} MiB file in the page cache" \
    "cat FILE > /dev/null" "cat '$file'" \
    "Lomvik -v FILE" "'$lomvik' -v '$file'" \
    "cksum FILE" "cksum '$file'" \
    "${peers[@]}"
  [ -n "$svg" ] && draw_chart "$svg" "A ${size_mib} MiB file in the page cache, on ${cpu:-an unknown CPU} ($(nproc) processors)"
  if [ -x /usr/bin/time ]; then
    local peak
    peak=$(/usr/bin/time -f %M "$lomvik" -v "$file" 2>&1 >/dev/null | tail -n 1)
    echo "  peak resident memory of Lomvik -v: ${peak} KiB"
  fi
  rm -f "$file"
}

bench_small() {
  local folder=$dir/small
  small_files "$folder" 300
  cat "$folder"/* >/dev/null
  # The data files only: the inf files that the loop of Lomvik -n makes are no data of its.
  local loop="for f in '$folder'/f*; do [ \"\${f%.inf}\" = \"\$f\" ] || continue;"
  compare "small: a loop over 300 files of 1 B to 64 KiB, one process per file" \
    "cksum FILE" "$loop cksum \"\$f\"; done" \
    "Lomvik -v FILE" "$loop '$lomvik' -v \"\$f\"; done" \
    "Lomvik -n FILE" "$loop '$lomvik' -n \"\$f\"; done"
  rm -rf "$folder"
}

bench_check() {
  local tree=$dir/tree d floor
  floor=$(floor_program check_floor "$check_floor")
  for ((d = 0; d < 100; d++)); do small_files "$tree/d$d" 100; done
  find "$tree" -type f ! -name '*.inf' -exec "$lomvik" -n {} \;
  "$lomvik_check" -s "$tree" || {
    echo "the tree does not check" >&2
    return 1
  }
  "$floor" "$tree" || {
    echo "the floor program could not read the tree" >&2
    return 1
  }
  compare "check: 10,000 stamped files of 1 B to 64 KiB in 100 folders" \
    "find TREE -type f ! -name '*.inf' -exec cksum {} +" \
    "find '$tree' -type f ! -name '*.inf' -exec cksum {} +" \
    "Lomvik-check -s TREE" "'$lomvik_check' -s '$tree'"
  compare "check: the same tree, against the floor of that file system work" \
    "floor: list, read data and inf files (2 threads)" "'$floor' '$tree'" \
    "floor --guarded: and the guarantees' calls" "'$floor' --guarded '$tree'" \
    "Lomvik-check -s TREE" "'$lomvik_check' -s '$tree'"
  rm -rf "$tree"
}

# The tree of bench_check, unstamped.
stamp_tree() {
  local tree=$1 d
  for ((d = 0; d < 100; d++)); do small_files "$tree/d$d" 100; done
}

# floor_program NAME GIVEN: the floor program GIVEN (from LOMVIK_STAMP_FLOOR or LOMVIK_CHECK_FLOOR),
# or, GIVEN empty, bench/NAME.cpp compiled here.
floor_program() {
  local name=$1 given=$2
  if [ -n "$given" ]; then
    [ -x "$given" ] || {
      echo "no executable at $given (the floor program $name)" >&2
      return 1
    }
    realpath "$given"
    return 0
  fi
  "${CXX:-c++}" -std=c++17 -O2 -pthread "$bench_dir/$name.cpp" -o "$dir/$name" >&2 || {
    echo "could not compile $bench_dir/$name.cpp; set CXX or the LOMVIK_..._FLOOR variable" >&2
    return 1
  }
  echo "$dir/$name"
}

bench_stamp() {
  local tree=$dir/tree floor
  floor=$(floor_program stamp_floor "$stamp_floor")
  stamp_tree "$tree"
  # The deletions forced out before each run, so that no run's closing sync writes them.
  local unstamp="find '$tree' -name '*.inf' -delete; sync -f '$tree'"
  if ! "$floor" "$tree" || [ "$(find "$tree" -name '*.inf' | wc -l)" != 10000 ]; then
    echo "the floor program did not create the 10,000 inf files" >&2
    return 1
  fi
  eval "$unstamp"
  "$lomvik_stamp" -s "$tree"
  compare "stamp: 10,000 files of 1 B to 64 KiB in 100 folders, in the page cache" \
    "Lomvik-check -s TREE (stamped)" "'$lomvik_check' -s '$tree'" \
    "Lomvik-stamp -s TREE, nothing to do" "'$lomvik_stamp' -s '$tree'" \
    "Lomvik-stamp -s TREE, creating all" "$unstamp ||| '$lomvik_stamp' -s '$tree'"
  compare "stamp: creating the 10,000 inf files, against the floor of that file system work" \
    "floor: read, create NAME.inf (2 threads, syncfs)" "$unstamp ||| '$floor' '$tree'" \
    "Lomvik-stamp -s TREE, creating all" "$unstamp ||| '$lomvik_stamp' -s '$tree'"
  local all_runs=$runs
  runs=3
  compare "stamp: the same, one process per file (3 runs)" \
    "Lomvik-stamp -s TREE, creating all" "$unstamp ||| '$lomvik_stamp' -s '$tree'" \
    "find TREE ... -exec Lomvik -n {} \\;" \
    "$unstamp ||| find '$tree' -type f ! -name '*.inf' -exec '$lomvik' -n {} \\;"
  runs=$all_runs
  rm -rf "$tree"
}

# 1,000 data files dated a day ahead of the clock (another machine's, an archive restored with its
# times) against 1,000 dated an hour back: neither is waited for.
bench_future() {
  local d tree
  for tree in "$dir/ordinary" "$dir/future"; do
    for ((d = 0; d < 10; d++)); do small_files "$tree/d$d" 100; done
  done
  find "$dir/ordinary" -type f -exec touch -d '1 hour ago' {} +
  find "$dir/future" -type f -exec touch -d 'tomorrow' {} +
  local unstamp="find '$dir/ordinary' '$dir/future' -name '*.inf' -delete"
  compare "future: creating 1,000 inf files, data files dated a day ahead against an hour back" \
    "Lomvik-stamp -s, dated an hour back" "$unstamp ||| '$lomvik_stamp' -s '$dir/ordinary'" \
    "Lomvik-stamp -s, dated a day ahead" "$unstamp ||| '$lomvik_stamp' -s '$dir/future'"
  rm -rf "$dir/ordinary" "$dir/future"
}

bench_stamp_cold() {
  if [ "$(id -u)" != 0 ]; then
    echo "stamp-cold: needs root to drop the page cache; skipped" >&2
    return 0
  fi
  local tree=$dir/tree floor
  floor=$(floor_program check_floor "$check_floor")
  stamp_tree "$tree"
  "$lomvik_stamp" -s "$tree"
  local drop="sync; echo 3 > /proc/sys/vm/drop_caches"
  compare "stamp-cold: 10,000 stamped files read from the disk (caches dropped before each run)" \
    "find TREE -type f ! -name '*.inf' -exec cksum {} +" \
    "$drop ||| find '$tree' -type f ! -name '*.inf' -exec cksum {} +" \
    "Lomvik-check -s TREE" "$drop ||| '$lomvik_check' -s '$tree'" \
    "Lomvik-stamp -s TREE, nothing to do" "$drop ||| '$lomvik_stamp' -s '$tree'"
  compare "check-cold: the same tree from the disk, against the floor of checking" \
    "floor: list, read data and inf files (2 threads)" "$drop ||| '$floor' '$tree'" \
    "floor --guarded: and the guarantees' calls" "$drop ||| '$floor' --guarded '$tree'" \
    "Lomvik-check -s TREE" "$drop ||| '$lomvik_check' -s '$tree'"
  rm -rf "$tree"
}

bench_memory() {
  if [ ! -x /usr/bin/time ]; then
    echo "memory: needs GNU time (/usr/bin/time); skipped" >&2
    return 0
  fi
  local tree=$dir/many d i
  for ((d = 0; d < 100; d++)); do
    mkdir -p "$tree/d$d"
    for ((i = 0; i < 1000; i++)); do printf '%d' "$i" >"$tree/d$d/f$i"; done
  done
  echo
  echo "memory: 100,000 files of 1 to 3 bytes in 100 folders, peak resident memory"
  local peak
  peak=$(/usr/bin/time -f %M "$lomvik_stamp" -s "$tree" 2>&1 >/dev/null | tail -n 1)
  printf '  %-48s %9s KiB\n' "Lomvik-stamp -s TREE, creating all" "$peak"
  peak=$(/usr/bin/time -f %M "$lomvik_stamp" -s "$tree" 2>&1 >/dev/null | tail -n 1)
  printf '  %-48s %9s KiB\n' "Lomvik-stamp -s TREE, nothing to do" "$peak"
  peak=$(/usr/bin/time -f %M "$lomvik_check" -s "$tree" 2>&1 >/dev/null | tail -n 1)
  printf '  %-48s %9s KiB\n' "Lomvik-check -s TREE" "$peak"
  rm -rf "$tree"
}

bench_state() {
  local tree=$dir/tree d
  for ((d = 0; d < 100; d++)); do small_files "$tree/d$d" 100; done
  find "$tree" -type f ! -name '*.inf' -exec "$lomvik" -n {} \;
  "$lomvik_check" -s --state="$dir/state.db" "$tree"
  compare "state: 10,000 stamped files of 1 B to 64 KiB, with a state kept from run to run" \
    "Lomvik-check -s TREE" "'$lomvik_check' -s '$tree'" \
    "Lomvik-check -s --state=FILE TREE" "'$lomvik_check' -s --state='$dir/state.db' '$tree'"
  rm -rf "$tree" "$dir/state.db"
}

bench_limited() {
  if [ "$(id -u)" != 0 ]; then
    echo "limited: needs root to drop the page cache; skipped" >&2
    return 0
  fi
  local tree=$dir/mib i
  mkdir -p "$tree"
  for ((i = 0; i < 1000; i++)); do head -c 1048576 /dev/urandom >"$tree/f$i"; done
  "$lomvik_stamp" -s "$tree"
  local drop="sync; echo 3 > /proc/sys/vm/drop_caches"
  local ten="for i in 1 2 3 4 5 6 7 8 9 10; do $drop; '$lomvik_check' -s --state='$dir/ten.db' --max-bytes=100M '$tree'; done"
  # The ten runs cover the tree: the last ends the cycle, and the next begins another.
  rm -f "$dir/ten.db"
  eval "$ten"
  local left
  left=$("$lomvik_check" --json --state="$dir/ten.db" --max-bytes=1 "$tree" 2>/dev/null | tail -n 1 |
    grep -o '"remaining":[0-9]*')
  [ "$left" = '"remaining":1000' ] || {
    echo "limited: ten runs did not cover the tree (the next run says $left)" >&2
    return 1
  }
  compare "limited: 1,000 files of 1 MiB read from the disk (caches dropped before each run)" \
    "Lomvik-check -s TREE, one run" "$drop; '$lomvik_check' -s '$tree'" \
    "ten runs of Lomvik-check -s --state --max-bytes=100M" "rm -f '$dir/ten.db' ||| $ten"
  rm -rf "$tree" "$dir/ten.db"
}

bench_state_memory() {
  if [ ! -x /usr/bin/time ]; then
    echo "state-memory: needs GNU time (/usr/bin/time); skipped" >&2
    return 0
  fi
  local files=${LOMVIK_BENCH_STATE_FILES:-1000000} tree=$dir/million d i
  local folders=$(((files + 999) / 1000))
  for ((d = 0; d < folders; d++)); do
    mkdir -p "$tree/d$d"
    (cd "$tree/d$d" && for ((i = 0; i < 1000 && d * 1000 + i < files; i++)); do
      printf '%d' "$i" >"f$i"
    done)
  done
  "$lomvik_stamp" -s "$tree"
  echo
  echo "state-memory: $files stamped files of 1 to 3 bytes in $folders folders"
  local peak
  peak=$(/usr/bin/time -f %M "$lomvik_check" -s "$tree" 2>&1 >/dev/null | tail -n 1)
  printf '  %-48s %9s KiB\n' "Lomvik-check -s TREE" "$peak"
  peak=$(/usr/bin/time -f %M "$lomvik_check" -s --state="$dir/big.db" "$tree" 2>&1 >/dev/null |
    tail -n 1)
  printf '  %-48s %9s KiB\n' "Lomvik-check -s --state=FILE TREE, new state" "$peak"
  peak=$(/usr/bin/time -f %M "$lomvik_check" -s --state="$dir/big.db" "$tree" 2>&1 >/dev/null |
    tail -n 1)
  printf '  %-48s %9s KiB\n' "Lomvik-check -s --state=FILE TREE, again" "$peak"
  local size
  size=$(stat -c %s "$dir/big.db")
  printf '  %-48s %9s bytes (%s a file)\n' "the state" "$size" "$((size / files))"
  rm -rf "$tree" "$dir/big.db"
}

case "$what" in
  large) bench_large ;;
  small) bench_small ;;
  check) bench_check ;;
  stamp) bench_stamp ;;
  stamp-cold) bench_stamp_cold ;;
  future) bench_future ;;
  memory) bench_memory ;;
  state) bench_state ;;
  limited) bench_limited ;;
  state-memory) bench_state_memory ;;
  all)
    bench_small
    bench_check
    bench_large
    bench_stamp
    bench_future
    bench_memory
    bench_state
    ;;
  *)
    echo "usage: $0 [large|small|check|stamp|stamp-cold|future|memory|state|limited|state-memory|all] [RUNS]" >&2
    exit 2
    ;;
esac
