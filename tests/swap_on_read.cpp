// Preloaded into a run under test (LD_PRELOAD) to change a file's name at a known moment: the first
// time the run reads the file that LOMVIK_SWAP_NAME names when the run starts, that name is
// replaced by LOMVIK_SWAP_WITH (a rename over it), or removed when LOMVIK_SWAP_WITH is empty.
// The read itself then goes on from the file that was opened.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

struct Swap {
  const char* name = nullptr;
  const char* with = nullptr;
  dev_t device = 0;
  ino_t inode = 0;
  std::atomic<bool> pending{false};
};

Swap& swap() {
  static Swap state;
  return state;
}

__attribute__((constructor)) void arm() {
  Swap& state = swap();
  state.name = std::getenv("LOMVIK_SWAP_NAME");
  state.with = std::getenv("LOMVIK_SWAP_WITH");
  struct stat seen {};
  if (state.name == nullptr || state.with == nullptr || stat(state.name, &seen) != 0) return;
  state.device = seen.st_dev;
  state.inode = seen.st_ino;
  state.pending = true;
}

void swap_if_due(int descriptor) {
  Swap& state = swap();
  if (!state.pending.load()) return;
  struct stat seen {};
  if (fstat(descriptor, &seen) != 0 || seen.st_dev != state.device || seen.st_ino != state.inode) {
    return;
  }
  if (!state.pending.exchange(false)) return;
  const int done = *state.with != '\0' ? std::rename(state.with, state.name) : unlink(state.name);
  if (done != 0) std::perror("swap_on_read");
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t read(int descriptor, void* buffer, size_t count) {
  static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  swap_if_due(descriptor);
  return real(descriptor, buffer, count);
}

ssize_t pread(int descriptor, void* buffer, size_t count, off_t offset) {
  static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  swap_if_due(descriptor);
  return real(descriptor, buffer, count, offset);
}

ssize_t pread64(int descriptor, void* buffer, size_t count, off64_t offset) {
  static const auto real = next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  swap_if_due(descriptor);
  return real(descriptor, buffer, count, offset);
}

}  // extern "C"
