// The walk that the floor programs share (stamp_floor.cpp, check_floor.cpp): two threads take
// folders from a shared list, list each one, queue its subfolders, and hand each data file (a
// regular file whose name does not end in .inf) to the program's work. Linux only; a header of
// its own so that each floor still builds with nothing but a compiler.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace floor_walk {

inline constexpr std::size_t kBufferSize = 256 << 10;

class FloorWalk {
 public:
  // The work on one data file: its folder, its name, and the thread's buffer of kBufferSize.
  using DataFile = std::function<void(int folder, const char* name, std::vector<unsigned char>&)>;

  FloorWalk(int root, DataFile data_file) : data_file_(std::move(data_file)) {
    folders_.push_back(root);
  }

  // Walks the tree on this thread and one more.
  void run() {
    std::thread other([this] { work(); });
    work();
    other.join();
  }

  // Says what failed; the program then ends with status 1.
  void fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::perror(what.c_str());
    failed_ = true;
  }

  bool failed() const { return failed_; }

 private:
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
      list_folder(folder, buffer);
      std::lock_guard<std::mutex> lock(mutex_);
      if (--busy_ == 0 || !folders_.empty()) more_.notify_all();
    }
  }

  void list_folder(int folder, std::vector<unsigned char>& buffer) {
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
        data_file_(folder, name, buffer);
      }
    }
    closedir(listing);  // closes folder too
  }

  const DataFile data_file_;
  std::mutex mutex_;
  std::condition_variable more_;
  std::vector<int> folders_;  // open, not yet listed
  int busy_ = 0;              // folders being listed
  bool failed_ = false;
};

}  // namespace floor_walk
