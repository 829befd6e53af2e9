# Reads a trace of `strace -f -ttt -T -y -e trace=pread64` and prints each pair of data files
# (names ending in .bin) whose reads overlap in time: a file's reads span from the start of its
# first to the end of its last.
function note(start, text,    file, duration, end) {
  if (!match(text, /<[^>]*\.bin>/)) return
  file = substr(text, RSTART + 1, RLENGTH - 2)
  if (!match(text, /<[0-9.]+>$/)) return
  duration = substr(text, RSTART + 1, RLENGTH - 2)
  end = start + duration
  if (!(file in first) || start < first[file]) first[file] = start
  if (!(file in last) || end > last[file]) last[file] = end
}
# A call begun and ended on one line, or begun and left unfinished while another thread's ran.
$3 ~ /^pread64\(/ {
  if ($0 ~ /<unfinished \.\.\.>$/) {
    begun[$1] = $2
    call[$1] = $0
    sub(/ <unfinished \.\.\.>$/, "", call[$1])
  } else {
    note($2, $0)
  }
  next
}
# The rest of a call left unfinished: its start and its file were on the line that left it.
$3 == "<..." && $4 == "pread64" {
  match($0, /<[0-9.]+>$/)
  note(begun[$1], call[$1] " " substr($0, RSTART))
}
END {
  n = 0
  for (file in first) files[n++] = file
  for (i = 0; i < n; i++) {
    for (j = i + 1; j < n; j++) {
      a = files[i]
      b = files[j]
      if (first[a] < last[b] && first[b] < last[a]) print a " and " b
    }
  }
}
