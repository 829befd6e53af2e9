// The work of the folder programs on one data file found in a folder or named: its inf file read
// and judged, and for a stamp, written as the judgement says. A check and a stamp are the same
// work up to the judgement; only a stamp writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "../io/file.h"
#include "one_file.h"
#include "outcome.h"

namespace lomvik {

// Told of every inf file written, while it is still open, and of the device of the file system it
// is on (a run that makes what it writes durable at its end keeps a way to reach that file system).
class WriteObserver {
 public:
  virtual void written(const io::File& inf, std::uint64_t device) = 0;

 protected:
  ~WriteObserver() = default;
};

struct FileJob {
  const io::Folder& folder;
  std::string data_name;  // in folder; the inf file's name is this with ".inf" appended
  // What a folder listing said: a regular file need not be looked at before it is opened, and a
  // missing inf file need not be looked for.
  bool data_listed_regular = false;
  bool inf_listed_regular = false;
  bool inf_listed_missing = false;
  // A block device is read only when the user named it for a check.
  bool block_device_allowed = false;
  // The device of the folder that holds the data file, where the caller knows it: an inf file
  // made or written under its own name there is on its file system, and none is looked at.
  std::optional<std::uint64_t> folder_device = std::nullopt;
  // Force each inf file written to the disk before it is closed (where its file system cannot be
  // made durable as a whole at the end of the run: Windows).
  bool sync_each = false;
  std::atomic<std::uint64_t>* bytes_read = nullptr;  // every block of the data file is added here
  std::atomic<bool>* waited_for_disk = nullptr;      // set when a file had to come from the disk
  WriteObserver* observer = nullptr;
};

// Reads the inf file under a shared lock (a run that writes it takes turns with this) and the data
// file, and judges them: ok, seal_mismatch, damaged, stale, malformed, unstamped, or unreadable.
FileOutcome check_job(const FileJob& job);

// Stamps in the modes decided by what is found (update, create, reseal): created, updated,
// unchanged or resealed, or why not.
FileOutcome stamp_job(const FileJob& job, const StampOptions& options);

}  // namespace lomvik
