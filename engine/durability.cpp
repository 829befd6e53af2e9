#include "engine/durability.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "io/path.h"

namespace lomvik {

Durability::~Durability() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_requested_.notify_all();
  if (flusher_.joinable()) flusher_.join();
}

void Durability::written(const io::File& inf, std::uint64_t device, std::string_view shown) {
  if (!io::kSyncsFileSystems) return;  // each file is forced on its own
  writes_.fetch_add(1, std::memory_order_relaxed);
  // Most files are on the file system of the one before: nothing more to do, and no lock to take.
  if (last_device_.load(std::memory_order_acquire) == device) return;
  const std::lock_guard lock(mutex_);
  last_device_.store(device, std::memory_order_release);
  const bool known = std::any_of(witnesses_.begin(), witnesses_.end(),
                                 [&](const Witness& witness) { return witness.device == device; });
  if (!known) {
    // A handle of its own, opened before the write: syncfs through it tells of every failure to
    // store on that file system since.
    auto kept = inf.duplicate();
    const std::string folder(io::without_trailing_separators(io::folder_of(shown)));
    if (kept) {
      witnesses_.push_back({device, folder, std::move(*kept)});
    } else {
      failures_.push_back({folder, kept.error()});
    }
  }
  if (!flusher_.joinable() && !stopping_) {
    try {
      flusher_ = std::thread([this] { flush_in_background(); });
    } catch (const std::system_error&) {
      // No thread to be had: everything is forced out at the end.
    }
  }
}

void Durability::flush_in_background() {
  using namespace std::chrono_literals;
  std::uint64_t flushed = 0;
  std::unique_lock lock(mutex_);
  while (!stop_requested_.wait_for(lock, 20ms, [this] { return stopping_; })) {
    const std::uint64_t writes = writes_.load(std::memory_order_relaxed);
    if (writes == flushed) continue;
    lock.unlock();
    flush_file_systems();
    flushed = writes;
    lock.lock();
  }
}

void Durability::flush_file_systems() {
  // Witnesses are only ever added at the end of the deque, so those taken here stay where they are.
  std::vector<const Witness*> witnesses;
  {
    const std::lock_guard lock(mutex_);
    for (const Witness& witness : witnesses_) witnesses.push_back(&witness);
  }
  for (const Witness* const witness_pointer : witnesses) {
    const Witness& witness = *witness_pointer;
    // A failure is told once by the file system: it is kept until the run ends.
    if (const auto synced = witness.file.sync_file_system(); !synced) {
      const std::lock_guard lock(mutex_);
      const bool known = std::any_of(
          failures_.begin(), failures_.end(),
          [&](const DurabilityFailure& failure) { return failure.folder == witness.folder; });
      if (!known) failures_.push_back({witness.folder, synced.error()});
    }
  }
}

std::vector<DurabilityFailure> Durability::finish() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_requested_.notify_all();
  if (flusher_.joinable()) flusher_.join();
  flush_file_systems();
  const std::lock_guard lock(mutex_);
  return failures_;
}

}  // namespace lomvik
