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
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBufferSize = 256 << 10;

class Floor {
 public:
  Floor(int root, bool guarded) : guarded_(guarded) { folders_.push_back(root); }

  void work() {
    std::vector<unsigned char> buffer(kBufferSize);
    for (;;) {
      int folder = -1;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        more_.wait(lock, [this] { return !folders_.empty() || busy_ == 0; });
        if (folders_.empty()) return;
        folder = folders_.back();
        folders_.pop_back();
        ++busy_;
      }
      check_folder(folder, buffer);
      std::lock_guard<std::mutex> lock(mutex_);
      if (--busy_ == 0 || !folders_.empty()) more_.notify_all();
    }
  }

  bool failed() const { return failed_; }

 private:
  void fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::perror(what.c_str());
    failed_ = true;
  }

  void check_folder(int folder, std::vector<unsigned char>& buffer) {
    DIR* listing = fdopendir(folder);
    if (listing == nullptr) {
      fail("fdopendir");
      close(folder);
      return;
    }
    while (const dirent* entry = readdir(listing)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat status;
        if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
          fail(name);
          continue;
        }
        type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        const int sub = openat(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (sub < 0) {
          fail(name);
          continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        folders_.push_back(sub);
        more_.notify_one();
      } else if (type == DT_REG) {
        const std::size_t length = std::strlen(name);
        if (length >= 4 && std::strcmp(name + length - 4, ".inf") == 0) continue;
        check_file(folder, name, buffer);
      }
    }
    closedir(listing);  // closes folder too
  }

  // Every byte of the file, read in one read where it fits the buffer: a read shorter than asked
  // ends a regular file, and only a file that fills the buffer takes another. Guarded: a status
  // call before the read and after it (data), or a shared lock and a status call before it (inf).
  void read_file(int folder, const char* name, bool inf, std::vector<unsigned char>& buffer) {
    const int file = openat(folder, name, O_RDONLY | O_CLOEXEC);
    if (file < 0) return fail(name);
    struct stat status;
    if (guarded_ && inf && flock(file, LOCK_SH | LOCK_NB) != 0) fail(name);
    if (guarded_ && fstat(file, &status) != 0) fail(name);
    for (;;) {
      const ssize_t got = read(file, buffer.data(), buffer.size());
      if (got < 0) {
        fail(name);
        break;
      }
      if (static_cast<std::size_t>(got) < buffer.size()) break;
    }
    if (guarded_ && !inf && fstat(file, &status) != 0) fail(name);
    close(file);
  }

  void check_file(int folder, const char* name, std::vector<unsigned char>& buffer) {
    read_file(folder, name, false, buffer);
    read_file(folder, (std::string(name) + ".inf").c_str(), true, buffer);
  }

  std::mutex mutex_;
  std::condition_variable more_;
  std::vector<int> folders_;  // open, not yet listed
  int busy_ = 0;              // folders being checked
  bool failed_ = false;
  const bool guarded_;
};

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
  Floor floor(root, guarded);
  std::thread other([&floor] { floor.work(); });
  floor.work();
  other.join();
  return floor.failed() ? 1 : 0;
}
