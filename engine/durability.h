// What a run that writes makes durable before it ends: every file system that received an inf
// file, forced onto its disk through a handle of the first inf file written there (Linux: syncfs,
// which tells of any failure to store since that file was opened), in the background while the run
// works, so that little is left to wait for at the end, and once more at its end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../io/file.h"

namespace lomvik {

// A file system that could not be made durable: the folder of an inf file written on it, and the
// system's error number.
struct DurabilityFailure {
  std::string folder;
  int error = 0;
};

class Durability {
 public:
  Durability() = default;
  Durability(const Durability&) = delete;
  Durability& operator=(const Durability&) = delete;
  ~Durability();

  // An inf file was written (on any thread): the open file, the device of its file system, and its
  // data file's name as shown.
  void written(const io::File& inf, std::uint64_t device, std::string_view shown);
  // Forces every file system written to onto its disk, and tells of those that failed.
  std::vector<DurabilityFailure> finish();

 private:
  struct Witness {
    std::uint64_t device;
    std::string folder;
    io::File file;
  };

  // Never on two threads at once: finish() flushes only once the background thread has ended.
  void flush_file_systems();
  void flush_in_background();

  static constexpr std::uint64_t kNoDevice = UINT64_MAX;

  std::mutex mutex_;
  // The device of a file system that has a witness, for a look without the lock.
  std::atomic<std::uint64_t> last_device_{kNoDevice};
  // Inf files written so far: the background flush forces nothing out when none was written since.
  std::atomic<std::uint64_t> writes_{0};
  std::deque<Witness> witnesses_;            // guarded by mutex_
  std::vector<DurabilityFailure> failures_;  // guarded by mutex_
  std::condition_variable stop_requested_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread flusher_;
};

}  // namespace lomvik
