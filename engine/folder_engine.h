// The one folder engine of the programs that work on many files (Lomvik-check, Lomvik-stamp):
// the PATHs taken in order (a folder searched with its subfolders, a file, an inf file that stands
// for its data file), data files paired with their inf files, each file and folder done once
// however it is named, the work shared among workers a folder's batch at a time, the records
// handed on in a fixed order, and what was written made durable. A check and a stamp are two jobs
// over it: each brings only its own work on one file (engine/file_engine.h).
#pragma once

#include <lomvik/inf/one_file.h>
#include <lomvik/inf/outcome.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../state/state_store.h"
#include "durability.h"
#include "progress.h"
#include "record.h"
#include "shard.h"

namespace lomvik {

enum class Job { check, stamp };

// The most workers a run may be given (--jobs, the C API's most_workers): far more reads at once
// than any disk serves, while each worker is a thread of its own. More is taken as this many.
inline constexpr unsigned kMostWorkersAllowed = 1000;

struct EngineSettings {
  Job job = Job::check;
  StampOptions stamp;  // the stamp job's mode, force and dry run
  // A search also reports every regular file that has no inf file and does not itself end in
  // ".inf" (unstamped).
  bool unstamped = false;
  bool ignore_missing = false;  // an inf file without its data file is skipped, unreported
  // Shell patterns of what a search leaves out: a file or a folder (with everything below it)
  // whose name matches, or whose path below the PATH matches when the pattern holds a "/". An
  // inf file without its data file is left out by its own name.
  std::vector<std::string> excludes;
  // The most workers that read at once, up to kMostWorkersAllowed; 0 for as many as suit the
  // machine and the disk.
  unsigned most_workers = 0;
  // Only the files of this shard (engine/shard.h): a file by its path below the PATH that found
  // it (a named file by its name), an inf file without its data file and a file without an inf
  // file by the data file's path, a folder that cannot be read by its own path.
  Shard shard;
  // When given, the run ends early once it is set (by the sink, or by another thread): no record is
  // handed on after it, the search goes no further and no more work is queued; work already
  // queued is not begun. Files being written when it is set are finished; the summary counts
  // them with the records handed on, and what was written is made durable as in a whole run.
  const std::atomic<bool>* stop = nullptr;
  // Asked as the run goes (at each file, and at each block of a file read): true stops it as the
  // stop flag does, and the files being read fail as cancelled.
  std::function<bool()> cancelled{};
  // The memory of what earlier runs verified, open for this run (--state): each data file's result
  // is remembered in it.
  StateStore* state = nullptr;
  // The limits of a run with a state: the most bytes it reads (past which each reader finishes at
  // most the block it is reading), and the time from its start after which it begins no read. A
  // file cut short is taken up where it stopped by the next run, if it is unchanged; a file read
  // whole in the state's present cycle, and unchanged since, is not read again until the next.
  std::optional<std::uint64_t> max_bytes;
  std::optional<std::chrono::seconds> max_duration;
  // With a state: a data file it remembers under a PATH and that the run did not find is reported
  // missing (unreadable, ENOENT) by every run, until a run forgets it.
  bool forget_missing = false;
  // When given and set (by a signal's handler), a run with a state stops as a limit stops it.
  const std::atomic<bool>* interrupt = nullptr;
};

// The exit status of a run in which anything could not be done, as the severity of an outcome
// that could not be done (<lomvik/inf/outcome.h>).
inline constexpr int kStatusNotDone = 2;

struct RunSummary {
  std::array<std::uint64_t, kOutcomeCount> counts{};
  // records handed on, and files written after a stop that were not
  std::uint64_t files = 0;
  // Records and data files the search found for the run: what it meant to do, of which files
  // were done, unless the run was stopped.
  std::uint64_t expected = 0;
  bool complete = true;      // not stopped before its end
  std::uint64_t failed = 0;  // of which failures
  int severity = 0;          // the highest of the records'
  // File systems that received inf files and could not be made durable.
  std::vector<DurabilityFailure> durability;
  // Data files read whole this run.
  std::uint64_t verified = 0;
  // With a state: the files it remembered when the run began, how many of them the run found,
  // and the first failure to write it.
  std::uint64_t remembered = 0;
  std::uint64_t remembered_found = 0;
  std::optional<StateFailure> state_failure;
  // Data files whose work was left undone (Record): not begun, skipped, cut short.
  std::uint64_t not_started = 0;
  std::uint64_t skipped = 0;
  std::uint64_t cut_short = 0;
  bool limit_reached = false;  // a limit ended the reading early
  bool interrupted = false;    // the interrupt ended it
  // With a state, after the run: the files left in the cycle, and when the least recently verified
  // was last read whole.
  std::optional<StateStore::CycleSummary> cycle;

  std::uint64_t forgotten = 0;  // missing files the state forgot (forget_missing)

  std::uint64_t count(Outcome outcome) const { return counts[static_cast<std::size_t>(outcome)]; }
  // Counts a record of outcome.
  void add(Outcome outcome);
  // Whether the state remembered files and the run found none of them (an archive not mounted).
  bool remembered_none_found() const { return remembered > 0 && remembered_found == 0; }
  // The status a run ends with: the highest severity, and 2 when no file was found, what was
  // written could not be made durable, or the state could not be written or found none of the
  // files it remembered.
  // Whether the run found no file at all: none handed on, and none left undone.
  bool found_nothing() const { return files + not_started + skipped + cut_short == 0; }
  // A run that may find nothing (one shard of many) is not failed for it: empty_allowed.
  int status(bool empty_allowed = false) const {
    const bool not_done = (found_nothing() && !empty_allowed) || !durability.empty() ||
                          state_failure || remembered_none_found() || interrupted;
    return not_done ? kStatusNotDone : severity;
  }
};

using RecordSink = std::function<void(const Record&)>;

// Does the job on every PATH. Each record goes to sink on the calling thread, in the order of the
// PATHs and, within a folder, of the names (a data file at its own name's place, an inf file
// without its data file at its own). progress, when given, is told of the work as it goes.
RunSummary run_folder_engine(const std::vector<std::string>& paths, const EngineSettings& settings,
                             const RecordSink& sink, ProgressObserver* progress);

}  // namespace lomvik
