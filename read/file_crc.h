// The CRC of a file's bytes. How much is read follows from what the file is, and a CRC is only
// ever given for bytes that were really read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "../crc/crc16.h"
#include "../io/file.h"
#include "../vocabulary/result.h"

namespace lomvik {

enum class ReadExtent {
  reported_size,  // a regular file with a size: exactly that many bytes
  end_offset,     // a block device: up to the end that positioning there gives
  to_end,         // anything else (a pseudo file of size 0, a device, a pipe): until no more come
  refused,        // a folder: nothing to read
};

// How far a regular file is read. A file that the user names is read as far as its kind says (a
// pseudo file, which reports the size 0, to its end); a file that a run reads where others may
// plant links reads only as far as its reported size, so that a link to a pseudo file is neither
// waited for nor read without end.
enum class SizeTrust { by_kind, reported_size_only };

ReadExtent read_extent(const io::FileInfo& info, SizeTrust trust = SizeTrust::by_kind);

// The CRC of the bytes read, and how many they were. A read that fails says why: read_failed (with
// the system's error number), ended_early (fewer bytes than the size said) or changed (a regular
// file whose size or time of change moved while it was read).
struct FileCrc {
  CrcValue crc = 0;
  std::uint64_t length = 0;
};

// How a regular file that is written to while it is read is caught (it fails as changed).
enum class ChangeCheck {
  none,        // not at all: it is read under a lock that keeps its writers out
  after_read,  // its size and both of its times are compared after the read with before it
  // The same, and it may not be open for writing elsewhere when the read begins, nor be opened for
  // writing while it lasts, where the system tells (a lease: the file's owner or root, on Linux).
  // Where it cannot tell, a file last changed so recently that a write during the read could leave
  // its times as they were (a file system that keeps them to the second, or a write within the
  // same tick of the system's clock) is read only once that much time has passed; and a file last
  // changed so recently that a write call begun before the read may still be going on (the system
  // moves the times once, when such a call begins) is read again, until two reads agree.
  strict,
};

// The sizes that shape a read; tests make them small, so that a small file takes the roads of a
// large one.
struct ReadTuning {
  // Large enough that a read costs little beside its copy, small enough that the CRC then finds
  // the block still in the core's own cache (256 KiB measured best against 64, 128 and 512).
  std::size_t block = std::size_t{256} << 10;
  // A file of two segments or more is read by two threads, in alternate segments: at 32 MiB the
  // second thread's start costs little beside its first segment, and a file of 64 MiB gains.
  std::uint64_t segment = std::uint64_t{32} << 20;
};

// A turn at a disk that serves one read at a time (one that turns, where reads at two places make
// it seek to and fro): a read that must wait for the disk takes its turn first and holds it to the
// end of the file, while reads that memory serves never wait for one (engine/device_turns.h gives
// them out).
class DiskTurn {
 public:
  virtual ~DiskTurn() = default;
  // Waits until it is this read's turn.
  virtual void take() = 0;
  // Ends the turn, once taken.
  virtual void give_back() = 0;
};

struct ReadOptions {
  ChangeCheck change_check = ChangeCheck::after_read;
  SizeTrust size_trust = SizeTrust::by_kind;
  std::span<std::uint8_t> head{};  // the first bytes read are copied here, as many as fit
  // When set, every block read is added here as it is read (for a progress display).
  std::atomic<std::uint64_t>* bytes_read = nullptr;
  // When set, this is set whenever the file's first bytes were not in memory and had to be waited
  // for from the disk: a caller with many files to read may then keep more reads in flight.
  std::atomic<bool>* waited_for_disk = nullptr;
  // When set, a read that must wait for the disk takes this turn first: until it has, each block
  // asks memory first. A large file, read by two threads while memory holds it, is read front to
  // back by one from the first block memory lacks.
  DiskTurn* disk_turn = nullptr;
  // When set, asked after each block (from whichever thread read it): true ends the read, which
  // fails as cancelled.
  const std::function<bool()>* cancelled = nullptr;
  ReadTuning tuning{};
};

// The CRC of the file's bytes from offset to its end. info is what the file was when it was opened
// (File::info).
Result<FileCrc> crc_of_file(io::File& file, const io::FileInfo& info, std::uint64_t offset,
                            const ReadOptions& options);

// How far a read that a budget may cut short came: the CRC of the bytes from the start of the file
// to end, and whether that is the whole file.
struct GrantedCrc {
  CrcValue crc = 0;
  std::uint64_t end = 0;
  bool whole = false;
};

// A regular file's bytes from offset to its size, read block by block in order, each block first
// granted by grant (given its length): the CRC continued from crc_before (that of the bytes before
// offset). Where grant refuses a block the read stops, and says how far it came. The file's size
// and times are compared after the read with info, as ChangeCheck::after_read does (a change is
// the failure changed); options.change_check is not looked at.
Result<GrantedCrc> crc_of_file_granted(const io::File& file, const io::FileInfo& info,
                                       std::uint64_t offset, CrcValue crc_before,
                                       const std::function<bool(std::uint64_t)>& grant,
                                       const ReadOptions& options);

}  // namespace lomvik
