// Preloaded into a run under test (LD_PRELOAD) to make something happen at a known moment of it,
// whatever the speed of the machine: when the run makes the call LOMVIK_ON_CALL names ("read", for
// any of the read functions, "write" for a positioned write, or "flock") for the LOMVIK_ON_COUNT-th
// time (1 when unset), the shell
// command LOMVIK_ON_RUN runs, and the call goes on once the command is done. With LOMVIK_ON_FILE
// set and not empty, only calls on the file of that name (as it was when the run started) count.
//
// The command runs without this library, and its status is not looked at. The command
// "no-memory" is not run: from that moment every malloc, calloc and realloc fails (ENOMEM), as
// when memory runs out, until a block of 1 MiB or more is freed (memory given back).
#include <dlfcn.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

struct Trigger {
  const char* call = nullptr;
  const char* command = nullptr;
  bool any_file = true;
  dev_t device = 0;
  ino_t inode = 0;
  std::atomic<long> left{0};  // calls to go; the command runs when this reaches 0
};

Trigger& trigger() {
  static Trigger state;
  return state;
}

constexpr char kNoMemory[] = "no-memory";
std::atomic<bool> starved{false};

__attribute__((constructor)) void arm() {
  Trigger& state = trigger();
  state.call = std::getenv("LOMVIK_ON_CALL");
  state.command = std::getenv("LOMVIK_ON_RUN");
  if (state.call == nullptr || state.command == nullptr) return;
  if (const char* file = std::getenv("LOMVIK_ON_FILE"); file != nullptr && *file != '\0') {
    struct stat seen {};
    if (stat(file, &seen) != 0) return;
    state.any_file = false;
    state.device = seen.st_dev;
    state.inode = seen.st_ino;
  }
  const char* count = std::getenv("LOMVIK_ON_COUNT");
  state.left = count != nullptr ? std::atol(count) : 1;
}

void run_command() {
  const char* argv[] = {"/bin/sh", "-c", trigger().command, nullptr};
  // The command, and whatever it starts, runs without this library.
  std::vector<char*> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::strncmp(*variable, "LD_PRELOAD=", 11) != 0) environment.push_back(*variable);
  }
  environment.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv),
                  environment.data()) != 0) {
    return;
  }
  // The run may take a signal while it waits (a lease being broken by the command).
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void on_call(const char* call, int descriptor) {
  Trigger& state = trigger();
  if (state.left.load() <= 0 || std::strcmp(state.call, call) != 0) return;
  if (!state.any_file) {
    struct stat seen {};
    if (fstat(descriptor, &seen) != 0 || seen.st_dev != state.device ||
        seen.st_ino != state.inode) {
      return;
    }
  }
  if (state.left.fetch_sub(1) == 1) {
    if (std::strcmp(state.command, kNoMemory) == 0) {
      starved = true;
      return;
    }
    const int saved = errno;
    run_command();
    errno = saved;
  }
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

// glibc's own allocator, under the names it gives it beside malloc's.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);

void* malloc(size_t size) {
  if (starved) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (starved) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
  if (starved) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(block, size);
}

void free(void* block) {
  if (block != nullptr && starved && malloc_usable_size(block) >= (std::size_t{1} << 20)) {
    starved = false;
  }
  __libc_free(block);
}

ssize_t read(int descriptor, void* buffer, size_t count) {
  static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  on_call("read", descriptor);
  return real(descriptor, buffer, count);
}

ssize_t pread(int descriptor, void* buffer, size_t count, off_t offset) {
  static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  on_call("read", descriptor);
  return real(descriptor, buffer, count, offset);
}

ssize_t pread64(int descriptor, void* buffer, size_t count, off64_t offset) {
  static const auto real = next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  on_call("read", descriptor);
  return real(descriptor, buffer, count, offset);
}

ssize_t preadv2(int descriptor, const struct iovec* vector, int count, off_t offset, int flags) {
  static const auto real = next<ssize_t (*)(int, const struct iovec*, int, off_t, int)>("preadv2");
  on_call("read", descriptor);
  return real(descriptor, vector, count, offset, flags);
}

ssize_t preadv64v2(int descriptor, const struct iovec* vector, int count, off64_t offset,
                   int flags) {
  static const auto real =
      next<ssize_t (*)(int, const struct iovec*, int, off64_t, int)>("preadv64v2");
  on_call("read", descriptor);
  return real(descriptor, vector, count, offset, flags);
}

ssize_t pwrite(int descriptor, const void* buffer, size_t count, off_t offset) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  on_call("write", descriptor);
  return real(descriptor, buffer, count, offset);
}

ssize_t pwrite64(int descriptor, const void* buffer, size_t count, off64_t offset) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  on_call("write", descriptor);
  return real(descriptor, buffer, count, offset);
}

int flock(int descriptor, int operation) {
  static const auto real = next<int (*)(int, int)>("flock");
  on_call("flock", descriptor);
  return real(descriptor, operation);
}

}  // extern "C"
