// The work on each file runs on worker threads while the folder search goes on, and the records
// come out in the order in which the work was added, so that what is printed never depends on
// timing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "progress.h"
#include "record.h"

namespace lomvik {

class WorkQueue {
 public:
  using Task = std::function<Record()>;
  using Sink = std::function<void(const Record&)>;

  // With no workers every task runs at once on the calling thread. At most capacity results wait
  // to be handed on, however many files a folder holds.
  WorkQueue(unsigned workers, std::size_t capacity, Sink sink);
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;
  ~WorkQueue();

  void add(Record ready);
  void add(Task task);
  // Hands what was added since the last batch to the workers now (a folder is done: work in
  // different folders goes on without the two waiting for each other's folder).
  void end_batch();
  // Waits for every task and hands the last results to the sink.
  void finish();
  // Whenever signal is found set, the workers are doubled, up to most: work that waits for the
  // disk (files not in memory) goes faster with many reads in flight, whatever the number of
  // processors, while work that does not is done by as many workers as there are processors.
  void grow_when(std::atomic<bool>& signal, unsigned most);
  // Tells progress of every piece of work as it is done (on the thread that did it).
  void report_to(ProgressObserver* progress) { progress_ = progress; }
  // How many results and tasks were added.
  std::uint64_t added() const { return added_; }

 private:
  struct Item {
    Task task;  // empty once the result is there
    Record result;
  };
  // Tasks go to the workers a batch at a time: handing over one small file's check would cost
  // more than the check.
  struct Batch {
    std::vector<Item> items;
    bool done = false;
  };

  // Hands the batch being filled to the workers.
  void submit_open_batch();
  // Hands every finished batch at the front to the sink; first waits for the front to finish when
  // wait_for_front is set or the queue is full.
  void deliver_done_batches(bool wait_for_front);
  void run_worker();  // the loop of one worker thread

  std::size_t batch_size_;
  std::size_t capacity_;  // in batches
  Sink sink_;
  Batch open_;  // filled by the caller until it is batch_size_ long
  std::uint64_t added_ = 0;
  std::mutex mutex_;
  std::condition_variable batch_added_;
  std::condition_variable front_done_;
  std::deque<Batch> batches_;
  std::uint64_t first_ = 0;       // the number of the batch at the front
  std::uint64_t next_batch_ = 0;  // the number of the next batch a worker takes
  bool stopping_ = false;
  std::vector<std::thread> workers_;  // added to only by the thread that adds the work
  std::atomic<bool>* grow_signal_ = nullptr;
  ProgressObserver* progress_ = nullptr;
  unsigned most_workers_ = 0;

  // Doubles the workers when the grow signal is set (grow_when).
  void grow_if_signalled();
};

// How many workers to use on this machine: none where there is one processor.
unsigned default_workers();
// How many workers may read at once when files must come from the disk.
inline constexpr unsigned kMostReadingWorkers = 32;

}  // namespace lomvik
