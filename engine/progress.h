// What the folder engine tells of its progress as it works, for whoever shows it (the status
// line of the programs). The engine never draws anything itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace lomvik {

class ProgressObserver {
 public:
  // Every byte of every data file is added here as it is read (on any thread).
  virtual std::atomic<std::uint64_t>& bytes_read() = 0;
  // Whether the search should tell the size of each data file it finds, which costs a look at
  // each file.
  virtual bool wants_sizes() const = 0;
  // The search found a data file of that many bytes.
  virtual void file_found(std::uint64_t size) = 0;
  // The search is over: there are that many files, all found.
  virtual void set_total(std::uint64_t files) = 0;
  // The work on a file begins, and ends (on any thread).
  virtual void file_started(std::string_view name) = 0;
  virtual void file_finished(std::string_view name) = 0;
  // A file is done with, whatever was done (on any thread); files that a search only reports
  // count as well.
  virtual void item_done() = 0;

 protected:
  ~ProgressObserver() = default;
};

// Tells observer that the work on a file begins, and, when it goes out of scope, that it ends.
class FileInProgress {
 public:
  FileInProgress(ProgressObserver* observer, std::string_view name)
      : observer_(observer), name_(name) {
    if (observer_ != nullptr) observer_->file_started(name_);
  }
  FileInProgress(const FileInProgress&) = delete;
  FileInProgress& operator=(const FileInProgress&) = delete;
  ~FileInProgress() {
    if (observer_ != nullptr) observer_->file_finished(name_);
  }

 private:
  ProgressObserver* observer_;
  std::string_view name_;
};

}  // namespace lomvik
