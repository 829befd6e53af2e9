// The work on one data file, the one door through which Lomvik's modes, Lomvik-stamp, Lomvik-check,
// the one-call stamp and check, the C interface and the Python module all reach it: the data file
// opened and read, its inf file locked, read and judged, and, for a stamp, written as the judgement
// says. One lock loop, one set of guards (never the data file itself, no change during the read,
// no write through another user's link or another name of the inf file), one place where a failure
// becomes an outcome. A dry run takes the same road and stops only where the real run would write.
#pragma once

#include <lomvik/inf/one_file.h>
#include <lomvik/inf/outcome.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "../io/file.h"
#include "../state/state_store.h"

namespace lomvik {

class DeviceTurns;

// Told of every inf file written, while it is still open, and of the device of the file system it
// is on (a run that makes what it writes durable at its end keeps a way to reach that file system).
class WriteObserver {
 public:
  virtual void written(const io::File& inf, std::uint64_t device) = 0;

 protected:
  ~WriteObserver() = default;
};

// One data file, where it is and what is already known of it.
struct FileTarget {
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
};

// A check in a run with a state and limits (--max-bytes, --max-duration): the data file is read
// only when it is due, as far as the budget grants, and on from where an earlier run stopped.
struct LimitedCheck {
  const RememberedFile* remembered = nullptr;  // what the state holds of the data file
  std::int64_t cycle = 0;                      // the state's present cycle
  // Whether a file verified in this cycle, and unchanged since, is left unread (a run with limits).
  bool skip_verified = false;
  // When set, asked before each block of the data file is read, with its length and whether the
  // file is new to the state's rotation (never read whole, or changed since): false stops the read.
  std::function<bool(std::uint64_t, bool)> grant;
  // Told back: the data file was not read, being verified in this cycle and unchanged since; or
  // where its read was cut short (the outcome is then cancelled).
  bool skipped = false;
  std::optional<ResumePoint> cut_short;
};

// What a run of many files asks of the work on each.
struct RunHooks {
  // Force each inf file written to the disk before it is closed (where its file system cannot be
  // made durable as a whole at the end of the run: Windows).
  bool sync_each = false;
  std::atomic<std::uint64_t>* bytes_read = nullptr;  // every block of the data file is added here
  std::atomic<bool>* waited_for_disk = nullptr;      // set when a file had to come from the disk
  // Where given, a read of the data file that must wait for a disk that turns takes its turn
  // there first.
  DeviceTurns* device_turns = nullptr;
  WriteObserver* observer = nullptr;
  // When set, given what the data file was when it was opened.
  io::FileInfo* data_info = nullptr;
  LimitedCheck* limited = nullptr;  // a check in a run with limits
  // Asked at each block of the data file read: true ends the work on the file, which fails as
  // cancelled (a run that was stopped).
  std::function<bool()> cancelled{};
};

// Reads the inf file under a shared lock (a run that writes it takes turns with this) and the data
// file, and judges them: ok, seal_mismatch, damaged, stale, malformed, unstamped, or unreadable.
FileOutcome check_target(const FileTarget& target, const RunHooks& hooks = {});

// Stamps in any mode. Lomvik-stamp's modes (update, create, reseal) write what the judgement of
// what is found says: created, updated, unchanged or resealed, or why not. Lomvik's modes read
// the data file first, of any kind (a pipe, a device) and to its end, and then write whatever the
// inf file holds; a failure of that first phase is about the data file, any later one about the
// inf file.
FileOutcome stamp_target(const FileTarget& target, const StampOptions& options,
                         const RunHooks& hooks = {});

}  // namespace lomvik
