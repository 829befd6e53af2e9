// The floor of checking a folder: the least file system work that reads every data file under
// TREE and its inf file, for bench/whole_process.sh to set Lomvik-check against. Two threads take
// folders from a shared list; each reads every byte of each data file (a regular file whose name
// does not end in .inf) and of NAME.inf beside it. No locks, no leases, no status calls, no CRC, no
// parsing and no output: only the listing, the opens and the reads that any checking program must
// do.
//
//   check_floor [--guarded] TREE
//
// --guarded adds the system calls that Lomvik-check's guarantees cost a file, and nothing else: a
// status call on the data file before its read (its kind, size and times) and after it (a file
// written while it was read is reported, not checked), and on the inf file a shared lock (no run
// rewrites it while it is read) and a status call under the lock (its kind and size, and that it is
// not the data file itself). Lomvik-check against the guarded floor is then what the rest costs.
//
// Linux only; independent of the Lomvik library, so that it builds with nothing but a compiler:
//   c++ -std=c++17 -O2 -pthread bench/check_floor.cpp -o check_floor
// (the walk is bench/floor_walk.h's).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "floor_walk.h"

namespace {

using floor_walk::FloorWalk;

// Every byte of the file, read in one read where it fits the buffer: a read shorter than asked
// ends a regular file, and only a file that fills the buffer takes another. Guarded: a status
// call before the read and after it (data), or a shared lock and a status call before it (inf).
void read_file(FloorWalk& walk, bool guarded, int folder, const char* name, bool inf,
               std::vector<unsigned char>& buffer) {
  const int file = openat(folder, name, O_RDONLY | O_CLOEXEC);
  if (file < 0) return walk.fail(name);
  struct stat status;
  if (guarded && inf && flock(file, LOCK_SH | LOCK_NB) != 0) walk.fail(name);
  if (guarded && fstat(file, &status) != 0) walk.fail(name);
  for (;;) {
    const ssize_t got = read(file, buffer.data(), buffer.size());
    if (got < 0) {
      walk.fail(name);
      break;
    }
    if (static_cast<std::size_t>(got) < buffer.size()) break;
  }
  if (guarded && !inf && fstat(file, &status) != 0) walk.fail(name);
  close(file);
}

}  // namespace

int main(int argc, char** argv) {
  const bool guarded = argc == 3 && std::strcmp(argv[1], "--guarded") == 0;
  if (argc != 2 && !guarded) {
    std::fprintf(stderr, "usage: %s [--guarded] TREE\n", argv[0]);
    return 2;
  }
  const char* tree = argv[argc - 1];
  const int root = open(tree, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    std::perror(tree);
    return 2;
  }
  FloorWalk walk(
      root, [&walk, guarded](int folder, const char* name, std::vector<unsigned char>& buffer) {
        read_file(walk, guarded, folder, name, false, buffer);
        read_file(walk, guarded, folder, (std::string(name) + ".inf").c_str(), true, buffer);
      });
  walk.run();
  return walk.failed() ? 1 : 0;
}
