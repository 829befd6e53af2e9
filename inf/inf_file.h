// Stamping and sealing the inf file (its layout: inf_layout.h).
//
// Every operation opens the inf file without waiting and works on it only when it is a regular
// file and not the data file itself (a link to it), and, once the inf file is locked, only when it
// is the very file locked: anything else is an io_error, and nothing is written to it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "../crc/crc16.h"
#include "../io/file.h"
#include "inf_layout.h"

namespace lomvik {

enum class InfResult { ok, io_error };

struct InfCrc {
  InfResult result;
  CrcValue crc;  // meaningful only with InfResult::ok
};

// The data file, when it exists: the inf file must not be the same file.
using DataFileId = std::optional<io::FileId>;

// How long a run waits for a lock that another process holds on an inf file before it gives up:
// a run that writes the inf file holds its lock only from its stamp to its seal.
inline constexpr std::chrono::seconds kInfLockPatience{10};

// One inf file, and what the operations on it must find when they open it.
struct InfTarget {
  std::string name;                     // in folder
  DataFileId data_file = std::nullopt;  // never this file
  // Once the inf file is locked (lock_inf): always this file, whatever the name leads to since.
  std::optional<io::FileId> locked = std::nullopt;
  // A run that writes follows a symbolic link only when it is the user's own (io::Links).
  io::Links links = io::Links::follow;
  const io::Folder* folder = nullptr;  // the working folder when not set

  const io::Folder& in() const;
};

// Locks an open inf file, waiting at most kInfLockPatience for another process's lock (then the
// error is EWOULDBLOCK), and tells what it is once locked.
io::Result<io::FileInfo> lock_inf_file(io::File& file, io::LockKind kind);

// Opens the inf file for a lock held through a run (lock_inf_file) and records in target which
// file that is. With create, a missing inf file is made, and appears under its name already
// locked, so that no reader finds it half made. Empty when it cannot be opened or locked, or is
// not a proper inf file.
std::optional<io::File> lock_inf(InfTarget& target, io::LockKind kind, bool create);

// Writes "0000", the data CRC and a line feed, as all that the inf file holds.
InfResult stamp_new_inf(const InfTarget& target, CrcValue data_crc);

// Writes "0000" and the data CRC over bytes 0-7 of an existing inf file; the rest stays.
InfResult stamp_existing_inf(const InfTarget& target, CrcValue data_crc);

// The CRC of the inf file from byte 4 to its end (0 for a file of four bytes or fewer). An inf file
// that cannot be read to its end, or changes while it is read, is an io_error.
InfCrc inf_body_crc(const InfTarget& target);

// Writes the inf CRC over bytes 0-3 of an existing inf file.
InfResult seal_inf(const InfTarget& target, CrcValue inf_crc);

}  // namespace lomvik
