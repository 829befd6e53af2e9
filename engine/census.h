// The census of a run that shows its progress: the search of the PATHs runs on a thread of its
// own, ahead of the work, which is held back by the files it reads, so that the status line
// learns early how many files there are and how many bytes they hold. What the census finds is
// held for the run, which takes it from here in order instead of searching again: the PATHs are
// walked once.
//
// What is held is bounded: at most Limits::findings findings, from at most Limits::folders
// folders, each held open for the work. A finding held costs 112 bytes (64-bit) and its path as
// shown, on the heap when longer than 15 bytes: some 150 to 250 bytes a file. A tree larger than
// that is counted as the work catches up, and its total is told that much later.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "folder_engine.h"
#include "path_search.h"
#include "progress.h"

namespace lomvik {

// Whether a job reads its data file, and so counts in the bytes the status line waits for.
bool job_reads_data(const EngineSettings& settings);
// Tells progress the size of a data file found (one look at it).
void tell_size_found(ProgressObserver& progress, const JobPlace& place);

class Census final : private FindingSink {
 public:
  struct Limits {
    std::size_t findings;
    std::size_t folders;
  };

  // open_folders: how many folders below each PATH the census's walk may hold open.
  Census(const EngineSettings& settings, ProgressObserver& progress, Limits limits,
         std::size_t open_folders);
  Census(const Census&) = delete;
  Census& operator=(const Census&) = delete;
  // Ends the search early when the run ended first, and waits for its thread.
  ~Census();

  // Starts the search of the PATHs, of which the first has been examined (first is moved from
  // only once the thread runs: on std::system_error, when no thread can be had, it is left to the
  // caller). paths and first must outlive the census.
  void start(const std::vector<std::string>& paths, ExaminedPath& first);
  // The next finding, in order; std::nullopt once the search is over and all was taken. What
  // ended the search early (out of memory) is thrown here.
  std::optional<Finding> next();

 private:
  bool take(Finding finding) override;  // on the census's thread
  void search(const std::vector<std::string>& paths, ExaminedPath first);

  const EngineSettings& settings_;
  ProgressObserver& progress_;
  const Limits limits_;
  const std::size_t open_folders_;
  const bool tells_sizes_;
  // On the census's thread: the records and data files found, and whether the search was left
  // before its end.
  std::uint64_t counted_ = 0;
  bool left_early_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Finding> held_;          // guarded by mutex_
  std::size_t held_folder_ends_ = 0;  // guarded by mutex_
  bool over_ = false;                 // the search is over; guarded by mutex_
  bool abandoned_ = false;            // the run ended first; guarded by mutex_
  std::exception_ptr failure_;        // what ended the search early; guarded by mutex_
  std::thread thread_;
};

}  // namespace lomvik
