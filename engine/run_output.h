// What a folder run puts out, made into strings in one place: a line per record, in text or as
// a JSON object, the JSON object with the totals that ends a run, and the line that counts the
// failures. The library only makes the strings; cli/ writes them (and the C API may use them).
// Every word is derived from the library's one vocabulary (inf/outcome.h, inf/words.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "folder_engine.h"
#include "record.h"

namespace lomvik {

// How a line ends: with a line feed, or with a NUL (-z), when its name is not escaped either.
enum class LineEnd { newline, nul };

// "NAME: OK", "NAME: created", "NAME: FAILED reason" (with " (dry run)" after what was not done;
// with " (first found TIME)" after a failure a state remembers, and "; not read this run" when
// the line is its memory alone), and the line's end.
std::string text_line(const Record& record, LineEnd end = LineEnd::newline);
// The record as one JSON object, and a line feed.
std::string json_line(const Record& record);

// What the JSON summary of a run says beside the totals.
struct SummaryFacts {
  Job job = Job::check;
  // The outcomes the program can meet, each given a total, in this order.
  std::span<const Outcome> outcomes;
  bool dry_run = false;
  int status = 0;
  std::string_view error;  // why a command line was wrong; empty when it was not
  // What a check's summary says of the run itself.
  std::string_view program;  // "Lomvik-check"
  std::string_view version;  // "1.2.0"
  std::span<const std::string> paths;
  std::optional<std::string> run_id;
  Shard shard;
  // The limits of a run with a state, where it had any.
  std::optional<std::uint64_t> max_bytes;
  std::optional<std::int64_t> max_duration;  // in seconds
};

// The last JSON object of a run, and a line feed: the totals under every word of what the
// program can meet, the failures, for a stamp whether what was written is durable (and the dry
// run), the status, and the error of a wrong command line; then, for a check, what the run was:
// program, version, paths, run_id, shard, limits, expected, verified, complete, interrupted.
std::string json_summary(const RunSummary& summary, const SummaryFacts& facts);

// Why the state file named file cannot be used: "FILE is not a Lomvik state file".
std::string state_failure_text(std::string_view file, const StateFailure& failure);
// A time as UTC in ISO 8601: "2026-12-13T16:00:00Z".
std::string utc_time_text(std::int64_t seconds_since_1970);
// What a run with a state did of its cycle, and a line feed: "PROGRAM: 3 files verified this run,
// 7 left in this cycle, the least recently verified last verified 2026-12-13T16:00:00Z", and
// whether a limit or a signal stopped it.
std::string cycle_line(std::string_view program, const RunSummary& summary);

// Why a run with a state found none of the files it remembers.
std::string remembered_none_found_text(std::string_view file, std::uint64_t remembered);

// "PROGRAM: 2 of 5 files failed: 1 damaged, 1 without inf file", and a line feed; empty when
// nothing failed.
std::string failures_line(std::string_view program, const RunSummary& summary,
                          std::span<const Outcome> outcomes);

}  // namespace lomvik
