// Opening a file that a folder program reads, and reading an inf file's fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "../crc/crc16.h"
#include "../io/file.h"
#include "file_crc.h"

namespace lomvik {

enum class OpenProblem {
  none,
  cannot_open,  // error tells why
  not_regular,  // a folder, a FIFO, a device or a socket (or a block device not allowed)
  locked,       // another process held a lock for longer than a run waits
};

struct OpenedFile {
  OpenProblem problem = OpenProblem::none;
  int error = 0;
  std::optional<io::File> file;  // with none
  io::FileInfo info;             // with none: what was opened, taken under the lock if any
};

struct OpenRequest {
  const io::Folder& folder;
  const std::string& name;  // in folder
  // A listing that named the file a regular file spares looking at it first; a file not known to
  // be regular is looked at before it is opened, so that no FIFO or device is ever opened.
  bool listed_regular = false;
  bool block_device_allowed = false;
  std::optional<io::LockKind> lock;  // taken (waiting at most kInfLockPatience) when given
  io::Links links = io::Links::follow;
};

// Opens the file for reading without waiting; one whose kind is not allowed is not kept.
OpenedFile open_for_reading(const OpenRequest& request);

// What an inf file holds, from one pass over it.
struct InfContent {
  FileCrc read;                         // the problem when it could not be read; its length
  std::optional<CrcValue> seal;         // bytes 0-3, when they are four lowercase hex digits
  std::optional<CrcValue> stored_data;  // bytes 4-7, the same way
  CrcValue body_crc = 0;                // the CRC of bytes 4 to the end (0 for 4 bytes or fewer)

  // At least the two fields, both of them CRCs as the tool writes them.
  bool well_formed() const;
};

// Reads a whole inf file (under the lock the caller holds, which keeps writers out); sets
// waited_for_disk, when given, if it had to be waited for from the disk.
InfContent read_inf_content(io::File& file, const io::FileInfo& info,
                            std::atomic<bool>* waited_for_disk = nullptr);

}  // namespace lomvik
