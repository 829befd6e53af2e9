#include "engine/device_turns.h"

#include <condition_variable>
#include <map>
#include <utility>

namespace lomvik {

struct DeviceTurns::Disk {
  std::mutex mutex;
  std::condition_variable turn_ended;
  bool busy = false;
  std::uint64_t last_place = 0;  // of the read that took the last turn
  // The reads that wait, by place, each with its ticket.
  std::multimap<std::uint64_t, std::uint64_t> waiting;
  std::uint64_t next_ticket = 0;

  // The ticket of the read whose turn is next: the first place at or after the last one, or, past
  // the last place that waits, the first of all.
  std::uint64_t next_in_sweep() const {
    auto next = waiting.lower_bound(last_place);
    if (next == waiting.end()) next = waiting.begin();
    return next->second;
  }

  void take(std::uint64_t place) {
    std::unique_lock lock(mutex);
    const std::uint64_t ticket = next_ticket++;
    const auto mine = waiting.emplace(place, ticket);
    turn_ended.wait(lock, [&] { return !busy && next_in_sweep() == ticket; });
    waiting.erase(mine);
    busy = true;
    last_place = place;
  }

  void give_back() {
    {
      const std::lock_guard lock(mutex);
      busy = false;
    }
    turn_ended.notify_all();
  }
};

namespace {

// A file's place on its disk: where its first byte lies, or else its inode number.
std::uint64_t place_of(const io::File& file, const io::FileInfo& info) {
  const auto physical = file.physical_offset();
  return physical ? *physical : info.id.index;
}

class FileTurn final : public DiskTurn {
 public:
  FileTurn(DeviceTurns::Disk& disk, const io::File* file, io::FileInfo info, std::uint64_t place)
      : disk_(disk), file_(file), info_(std::move(info)), place_(place) {}
  void take() override { disk_.take(file_ != nullptr ? place_of(*file_, info_) : place_); }
  void give_back() override { disk_.give_back(); }

 private:
  DeviceTurns::Disk& disk_;
  const io::File* file_;  // null when the place is known
  io::FileInfo info_;
  std::uint64_t place_;
};

}  // namespace

DeviceTurns::DeviceTurns(RotationTest rotational) : rotational_(std::move(rotational)) {}

DeviceTurns::~DeviceTurns() = default;

DeviceTurns::Disk* DeviceTurns::disk_of(std::uint64_t device) {
  const std::lock_guard lock(mutex_);
  auto found = disks_.find(device);
  if (found == disks_.end()) {
    found = disks_.emplace(device, rotational_(device) ? std::make_unique<Disk>() : nullptr).first;
  }
  return found->second.get();
}

std::unique_ptr<DiskTurn> DeviceTurns::turn_for(const io::File& file, const io::FileInfo& info) {
  if (info.kind != io::FileKind::regular) return nullptr;
  Disk* disk = disk_of(info.id.device);
  if (disk == nullptr) return nullptr;
  return std::make_unique<FileTurn>(*disk, &file, info, 0);
}

std::unique_ptr<DiskTurn> DeviceTurns::turn_at(std::uint64_t device, std::uint64_t place) {
  Disk* disk = disk_of(device);
  if (disk == nullptr) return nullptr;
  return std::make_unique<FileTurn>(*disk, nullptr, io::FileInfo{}, place);
}

std::size_t DeviceTurns::waiting(std::uint64_t device) {
  Disk* disk = disk_of(device);
  if (disk == nullptr) return 0;
  const std::lock_guard lock(disk->mutex);
  return disk->waiting.size();
}

}  // namespace lomvik
