/*
 * Runs the path search on its own thread and passes its findings to the run in order. The search
 * hands each finding to take, which counts it, tells progress a data file's size and waits while
 * the queue is full; next, on the run's thread, waits for a finding or the end. Both sides share
 * held_ under mutex_ and wake each other through changed_.
 */
#include "engine/census.h"

#include <utility>

namespace lomvik {

// Every check reads its data file; any other job does unless its stamp mode is reseal.
bool job_reads_data(const EngineSettings& settings) {
  return settings.job == Job::check || settings.stamp.mode != StampMode::reseal;
}

void tell_size_found(ProgressObserver& progress, const JobPlace& place) {
  if (const auto info = place.folder->stat(place.name)) progress.file_found(info->size);
}

Census::Census(const EngineSettings& settings, ProgressObserver& progress, Limits limits,
               std::size_t open_folders)
    : settings_(settings),
      progress_(progress),
      limits_(limits),
      open_folders_(open_folders),
      tells_sizes_(job_reads_data(settings)) {}

Census::~Census() {
  {
    const std::lock_guard lock(mutex_);
    // Set under the lock so that a take blocked in its wait wakes and returns false.
    abandoned_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Census::start(const std::vector<std::string>& paths, ExaminedPath& first) {
  thread_ = std::thread([this, &paths, &first] { search(paths, std::move(first)); });
}

void Census::search(const std::vector<std::string>& paths, ExaminedPath first) {
  std::exception_ptr failure;
  try {
    PathSearch search(settings_, *this, open_folders_);
    search.search(paths, std::move(first));
  } catch (...) {
    failure = std::current_exception();
  }
  // The total is told before the run learns that the search is over.
  if (!failure && !left_early_) progress_.set_total(counted_);
  {
    const std::lock_guard lock(mutex_);
    over_ = true;
    failure_ = failure;
  }
  changed_.notify_all();
}

bool Census::take(Finding finding) {
  const bool folder_end = std::holds_alternative<FolderEnd>(finding);
  if (!folder_end) ++counted_;
  if (const JobPlace* place = std::get_if<JobPlace>(&finding); place != nullptr && tells_sizes_) {
    tell_size_found(progress_, *place);
  }
  std::unique_lock lock(mutex_);
  // Waits while held findings reach limits_.findings or held folder ends reach limits_.folders;
  // each next frees room and notifies.
  changed_.wait(lock, [this] {
    return abandoned_ || (held_.size() < limits_.findings && held_folder_ends_ < limits_.folders);
  });
  if (abandoned_) {
    // The count is then partial, so search tells progress no total.
    left_early_ = true;
    return false;
  }
  held_.push_back(std::move(finding));
  if (folder_end) ++held_folder_ends_;
  lock.unlock();
  changed_.notify_all();
  return true;
}

std::optional<Finding> Census::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !held_.empty() || over_; });
  if (held_.empty()) {
    // failure_ is never cleared, so every later call throws it again.
    if (failure_) std::rethrow_exception(failure_);
    return std::nullopt;
  }
  Finding finding = std::move(held_.front());
  held_.pop_front();
  // Keeps held_folder_ends_ equal to the folder ends still in held_, which take's wait compares
  // with limits_.folders.
  if (std::holds_alternative<FolderEnd>(finding)) --held_folder_ends_;
  lock.unlock();
  changed_.notify_all();
  return finding;
}

}  // namespace lomvik
