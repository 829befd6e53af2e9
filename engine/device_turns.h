// Reads scheduled by device. Files on different devices are read at once, each by its own worker;
// but a disk that turns serves reads at several places at once by seeking to and fro between them,
// far slower than it serves them one after another. On such a disk, a read that must wait for it
// (what memory holds is read at once, without a turn: read/file_crc.h) takes a turn: one read at a
// time, the waiting ones in the order of their files' places on the disk, as an elevator sweeps
// (the next place at or after the last one read, then round again from the start). A file's place
// is where its first byte lies, where the file system tells (FIEMAP), or else its inode number,
// which most file systems give out in the order of their places.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "io/file.h"
#include "read/file_crc.h"

namespace lomvik {

class DeviceTurns {
 public:
  using RotationTest = std::function<bool(std::uint64_t device)>;

  // rotational tells whether a device's disk turns (io::is_rotational; tests say so themselves).
  explicit DeviceTurns(RotationTest rotational = io::is_rotational);
  DeviceTurns(const DeviceTurns&) = delete;
  DeviceTurns& operator=(const DeviceTurns&) = delete;
  ~DeviceTurns();

  // The turn of the read of a regular file, open as file, that info describes: null where its
  // disk does not turn (nothing to wait for). Its place is looked for only when the turn is taken.
  // The file must stay open while the turn is held.
  std::unique_ptr<DiskTurn> turn_for(const io::File& file, const io::FileInfo& info);
  // The same for a read at a known place (tests).
  std::unique_ptr<DiskTurn> turn_at(std::uint64_t device, std::uint64_t place);
  // How many reads of device wait for their turn (tests).
  std::size_t waiting(std::uint64_t device);

  struct Disk;

 private:
  // The disk of device, null when it does not turn; asked of the system once per device.
  Disk* disk_of(std::uint64_t device);

  RotationTest rotational_;
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Disk>> disks_;
};

}  // namespace lomvik
