// The result records of the folder programs: one per data file, or per finding of a folder search,
// handed on in a fixed order. What a record says is in the library's one vocabulary
// (<lomvik/inf/outcome.h>); how it is written out is engine/run_output.h's.
#pragma once

#include <lomvik/inf/outcome.h>

#include <optional>
#include <string>

#include "../io/file.h"
#include "../state/state_store.h"

namespace lomvik {

struct Record {
  // The file the line is about, as given or found: the data file; the inf file for an orphan;
  // the folder for a folder that could not be read.
  std::string name;
  FileOutcome outcome;
  bool dry_run = false;  // nothing was written; the outcome is what would have been done
  // What the data file was when it was opened, where it was (a run with a state remembers it).
  std::optional<io::FileInfo> data_info;
  // In a run with a state: the data file's absolute path and what the state held of it; and
  // whether the work on it was left undone: not begun (a limit or a signal came first), skipped
  // (read whole in this cycle, and unchanged since), or cut short by a limit, and where.
  std::string state_path;
  std::optional<RememberedFile> remembered;
  bool not_started = false;
  bool skipped = false;
  std::optional<ResumePoint> cut_short;
  // A failure the state remembers: when it was first found (seconds since 1970), and whether the
  // record is the state's memory of it, the file not being read by this run.
  std::optional<std::int64_t> first_found;
  bool remembered_only = false;
};

// Whether a dry run's record is marked as one: only an outcome that would have written an inf
// file, or removed what a killed run left, is; one that writes nothing (unchanged, a failure) is
// the same in a dry run.
inline bool marked_dry_run(bool dry_run, Outcome outcome) {
  return dry_run && (writes(outcome) || outcome == Outcome::removed);
}

}  // namespace lomvik
