// The work of Lomvik-stamp: every data file of the PATHs stamped, and what was written made
// durable at the end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../inf/stamp.h"
#include "../io/file.h"
#include "mentions.h"
#include "progress.h"
#include "work_queue.h"

namespace lomvik {

struct StampSettings {
  StampMode mode = StampMode::update;
  bool force = false;
  bool dry_run = false;
  // Shell patterns of files a folder search leaves alone: matched against a file's name, or
  // against its path below the PATH when the pattern holds a "/".
  std::vector<std::string> excludes;
};

// A file system that could not be made durable: a folder on it, and the system's error number.
struct DurabilityFailure {
  std::string folder;
  int error = 0;
};

class StampRun {
 public:
  // paths: the PATHs, whose folders are opened at once (a file system's failures are told from
  // then on).
  StampRun(StampSettings settings, const std::vector<std::string>& paths,
           ProgressObserver* progress);
  StampRun(const StampRun&) = delete;
  StampRun& operator=(const StampRun&) = delete;
  ~StampRun();

  // Adds to queue the stamping of every PATH: a data file, an inf file that stands for its data
  // file (when that exists), or a folder searched with its subfolders for every regular file whose
  // name does not end in ".inf" and that no exclusion matches. A walk holds at most open_folders
  // folders open.
  void add_paths(WorkQueue& queue, std::size_t open_folders);

  // Once the queue is finished: forces every file system written to onto its disk, and tells of
  // those that failed. What was written is forced out in the background meanwhile, so that little
  // is left to wait for at the end.
  std::vector<DurabilityFailure> make_durable();

  // Set whenever a file had to be waited for from the disk (WorkQueue::grow_when).
  std::atomic<bool>& waited_for_disk() { return waited_for_disk_; }

  // Records what was written (from any thread).
  void written_on(std::uint64_t device);
  // A folder met before anything is written on its file system (device): the file system is made
  // durable through it at the end, which tells of any failure since it was opened.
  void durable_through(const std::string& shown, std::shared_ptr<const io::Folder> folder,
                       std::uint64_t device);

 private:
  struct Root {
    std::string path;
    bool is_folder = false;
  };
  struct DurableFolder {
    std::string shown;
    std::shared_ptr<const io::Folder> folder;
    std::uint64_t device = 0;
  };

  void add_file(const Root& root, WorkQueue& queue);
  // Whether a named data file was met by the search of a folder PATH given before.
  bool found_by_search(const std::string& data_name) const;
  // Forces every file system written to onto its disk, noting each failure once.
  void flush();
  void flush_in_background();

  StampSettings settings_;
  ProgressObserver* progress_;
  std::vector<Root> roots_;
  Mentions mentions_;
  std::shared_ptr<const io::Folder> working_;
  std::vector<DurableFolder> durable_;  // one per file system; added by the search's thread
  std::mutex mutex_;
  std::vector<std::uint64_t> written_;       // guarded by mutex_, as is durable_
  std::vector<DurabilityFailure> failures_;  // guarded by mutex_
  std::condition_variable stop_requested_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread flusher_;
  std::atomic<bool> waited_for_disk_{false};
};

// The record of one data file's stamp.
Record record_of(const StampOutcome& outcome, const std::string& shown, bool dry_run);

}  // namespace lomvik
