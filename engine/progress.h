// What the folder engine tells of its progress as it works, for whoever shows it (the status
// line of the programs). The engine never draws anything itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace lomvik {

class ProgressObserver {
 public:
  // The work on a file begins (on any thread).
  virtual void file_started(std::string_view name) = 0;
  // Every byte of every data file is added here as it is read (on any thread).
  virtual std::atomic<std::uint64_t>& bytes_read() = 0;
  // The number of files, once the search has found them all.
  virtual void set_total(std::uint64_t total) = 0;

 protected:
  ~ProgressObserver() = default;
};

}  // namespace lomvik
