// The floor of stamping a folder: the least file system work that gives every data file under TREE
// a new 9-byte inf file, for bench/whole_process.sh to set Lomvik-stamp against. Two threads take
// folders from a shared list; each reads every byte of each data file (a regular file whose name
// does not end in .inf), creates NAME.inf with O_CREAT | O_EXCL and writes 9 bytes into it; one
// syncfs at the end. No locks, no leases, no sealing, and not the real CRC: only the reads, the
// creates, the writes and the sync that any stamping program must do.
//
//   stamp_floor TREE
//
// Linux only; independent of the Lomvik library, so that it builds with nothing but a compiler:
//   c++ -std=c++17 -O2 -pthread bench/stamp_floor.cpp -o stamp_floor
// (the walk is bench/floor_walk.h's).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "floor_walk.h"

namespace {

using floor_walk::FloorWalk;

// Reads every byte of the data file, then gives it its inf file.
void stamp_file(FloorWalk& walk, int folder, const char* name, std::vector<unsigned char>& buffer) {
  const int data = openat(folder, name, O_RDONLY | O_CLOEXEC);
  if (data < 0) return walk.fail(name);
  // A read shorter than asked ends a regular file; only a file that fills the buffer takes
  // another read.
  std::uint64_t size = 0;
  for (;;) {
    const ssize_t got = read(data, buffer.data(), buffer.size());
    if (got < 0) {
      walk.fail(name);
      break;
    }
    size += static_cast<std::uint64_t>(got);
    if (static_cast<std::size_t>(got) < buffer.size()) break;
  }
  close(data);

  const std::string inf_name = std::string(name) + ".inf";
  const int inf = openat(folder, inf_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (inf < 0) return walk.fail(inf_name);
  char content[10];  // the size where the CRCs would be, and a line feed
  std::snprintf(content, sizeof content, "%08llx", static_cast<unsigned long long>(size));
  content[8] = '\n';
  if (write(inf, content, 9) != 9) walk.fail(inf_name);
  if (close(inf) != 0) walk.fail(inf_name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s TREE\n", argv[0]);
    return 2;
  }
  const int root = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int sync_handle = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0 || sync_handle < 0) {
    std::perror(argv[1]);
    return 2;
  }
  FloorWalk walk(root, [&walk](int folder, const char* name, std::vector<unsigned char>& buffer) {
    stamp_file(walk, folder, name, buffer);
  });
  walk.run();
  if (syncfs(sync_handle) != 0) {
    std::perror("syncfs");
    return 2;
  }
  close(sync_handle);
  return walk.failed() ? 1 : 0;
}
