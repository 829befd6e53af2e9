// The work of Lomvik-stamp: every data file of the PATHs stamped, and what was written made
// durable at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../inf/stamp.h"
#include "../io/file.h"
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

  // Adds to queue the stamping of every PATH: a data file, an inf file that stands for its data
  // file (when that exists), or a folder searched with its subfolders for every regular file whose
  // name does not end in ".inf" and that no exclusion matches. A walk holds at most open_folders
  // folders open.
  void add_paths(WorkQueue& queue, std::size_t open_folders);

  // Once the queue is finished: forces every file system written to onto its disk, and tells of
  // those that failed.
  std::vector<DurabilityFailure> make_durable();

  // Records what was written (from any thread).
  void written_on(std::uint64_t device);

 private:
  struct Root {
    std::string path;
    std::shared_ptr<const io::Folder> folder;  // opened at the start; empty when it cannot be
    std::uint64_t device = 0;
    bool is_folder = false;
  };

  void add_file(const Root& root, WorkQueue& queue);

  StampSettings settings_;
  ProgressObserver* progress_;
  std::vector<Root> roots_;
  std::shared_ptr<const io::Folder> working_;
  std::vector<std::uint64_t> durable_later_;  // the devices of the roots, made durable at the end
  std::mutex mutex_;
  std::vector<std::uint64_t> written_;  // guarded by mutex_
};

// The record of one data file's stamp.
Record record_of(const StampOutcome& outcome, const std::string& shown, bool dry_run);

}  // namespace lomvik
