#include "engine/work_queue.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace lomvik {

namespace {

// Handing a batch to a worker costs a lock and a wake-up: over 16 small files that is little beside
// their checks, while a folder of a few large files still spreads over every worker.
constexpr std::size_t kLargestBatch = 16;
// A quarter of the queue's capacity at most in one batch, so that workers have batches to share.
constexpr std::size_t kBatchesInCapacity = 4;
// The most workers for files that are in memory, whatever the number of processors: each one's
// CRC is bound by the memory it reads, which a few workers already keep busy, and a thread more
// only takes a processor from the rest of the machine. Files that must come from the disk are
// read by more (grow_when, up to kMostReadingWorkers).
constexpr unsigned kMostComputingWorkers = 8;

}  // namespace

WorkQueue::WorkQueue(unsigned workers, std::size_t capacity, Sink sink)
    : batch_size_(std::clamp<std::size_t>(capacity / kBatchesInCapacity, 1, kLargestBatch)),
      capacity_(std::max<std::size_t>(capacity / batch_size_, 1)),
      sink_(std::move(sink)) {
  workers_.reserve(workers);
  try {
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { run_worker(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked for (a limit on processes); with none, tasks run as they come.
  }
}

WorkQueue::~WorkQueue() {
  // Left early (out of memory): the workers finish what they hold and stop; nothing more is
  // handed on.
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  batch_added_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void WorkQueue::add(Record ready) {
  ++added_;
  if (progress_ != nullptr) progress_->item_done();
  if (workers_.empty()) {
    sink_(ready);
    return;
  }
  open_.items.push_back({nullptr, std::move(ready)});
  if (open_.items.size() >= batch_size_) submit_open_batch();
}

void WorkQueue::add(Task task) {
  ++added_;
  if (workers_.empty()) {
    Record record = task();
    if (progress_ != nullptr) progress_->item_done();
    sink_(record);
    return;
  }
  open_.items.push_back({std::move(task), {}});
  if (open_.items.size() >= batch_size_) submit_open_batch();
}

void WorkQueue::end_batch() {
  if (!workers_.empty() && !open_.items.empty()) submit_open_batch();
}

void WorkQueue::grow_when(std::atomic<bool>& signal, unsigned most) {
  grow_signal_ = &signal;
  most_workers_ = most;
}

void WorkQueue::grow_if_signalled() {
  if (grow_signal_ == nullptr || workers_.empty() || workers_.size() >= most_workers_ ||
      !grow_signal_->exchange(false, std::memory_order_relaxed)) {
    return;
  }
  const std::size_t wanted = std::min<std::size_t>(workers_.size() * 2, most_workers_);
  try {
    while (workers_.size() < wanted) workers_.emplace_back([this] { run_worker(); });
  } catch (const std::system_error&) {
    most_workers_ = static_cast<unsigned>(workers_.size());  // no more threads to be had
  }
}

void WorkQueue::submit_open_batch() {
  grow_if_signalled();
  {
    const std::lock_guard lock(mutex_);
    batches_.push_back(std::move(open_));
  }
  open_ = {};
  batch_added_.notify_one();
  deliver_done_batches(false);
}

void WorkQueue::finish() {
  if (workers_.empty()) return;
  if (!open_.items.empty()) submit_open_batch();
  while (true) {
    {
      const std::lock_guard lock(mutex_);
      if (batches_.empty()) break;
    }
    deliver_done_batches(true);
  }
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  batch_added_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void WorkQueue::deliver_done_batches(bool wait_for_front) {
  std::vector<Batch> ready;
  {
    std::unique_lock lock(mutex_);
    if (wait_for_front || batches_.size() >= capacity_) {
      front_done_.wait(lock, [this] { return batches_.empty() || batches_.front().done; });
    }
    while (!batches_.empty() && batches_.front().done) {
      ready.push_back(std::move(batches_.front()));
      batches_.pop_front();
      ++first_;
    }
  }
  for (const Batch& batch : ready) {
    for (const Item& item : batch.items) sink_(item.result);
  }
}

void WorkQueue::run_worker() {
  std::unique_lock lock(mutex_);
  while (true) {
    batch_added_.wait(lock, [this] { return stopping_ || next_batch_ < first_ + batches_.size(); });
    if (next_batch_ == first_ + batches_.size()) return;  // stopping, and nothing left
    const std::uint64_t number = next_batch_++;
    // Only finished batches leave the front, so this one stays where it is, and only this worker
    // touches its items until it is marked done.
    Batch& batch = batches_[number - first_];
    lock.unlock();
    for (Item& item : batch.items) {
      if (item.task) {
        item.result = item.task();
        item.task = nullptr;
        if (progress_ != nullptr) progress_->item_done();
      }
    }
    lock.lock();
    batch.done = true;
    if (number == first_) front_done_.notify_one();
  }
}

unsigned default_workers() {
  const unsigned processors = std::thread::hardware_concurrency();
  return processors > 1 ? std::min(processors, kMostComputingWorkers) : 0;
}

}  // namespace lomvik
