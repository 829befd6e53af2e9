// Opening a file that is to be read without ever waiting: a name that is not known to be a regular
// file is looked at before it is opened, so that no FIFO or device is ever opened by a run that
// did not ask for one, and what was opened is looked at again.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "../io/file.h"
#include "../vocabulary/result.h"

namespace lomvik {

struct OpenedFile {
  io::File file;
  io::FileInfo info;  // what was opened, taken under the lock if any
};

struct OpenRequest {
  const io::Folder& folder;
  const std::string& name;  // in folder
  // A listing that named the file a regular file spares looking at it first.
  bool listed_regular = false;
  bool block_device_allowed = false;
  // Taken when given, waiting at most lock_patience for another process's lock.
  std::optional<io::LockKind> lock = std::nullopt;
  std::chrono::milliseconds lock_patience{0};
  io::Links links = io::Links::follow;
  // A file of any kind that the user named (Lomvik's data file: a pipe, a FIFO, a device): opened
  // as it is, waiting for a FIFO's writer, and read as far as its kind says.
  bool any_kind = false;
};

// Opens the file for reading without waiting (unless any_kind). Fails with not_regular for a kind
// that is not allowed, broken_link for a link that leads nowhere, foreign_link for another user's
// link where only the user's own are followed, locked when the lock could not be had in time, and
// read_failed (with the error number) for anything else.
Result<OpenedFile> open_for_reading(const OpenRequest& request);

}  // namespace lomvik
