// The merge of the JSON reports of one run cut into shards (Lomvik-check --shard I/N --json), or
// of the limited runs of one run: the totals of the whole run, with the status it would have had.
// A report that is missing, cut short, interrupted, not Lomvik-check's, or of another run, and a
// shard missing or given twice, refuse the merge: a lost shard never counts as a pass.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "folder_engine.h"

namespace lomvik {

struct MergedRun {
  RunSummary summary;  // the totals of every report, expected and complete included
  std::uint64_t verified = 0;
  int status = 0;  // the highest of the reports', and 2 when no report found a file
  std::size_t reports = 0;
  unsigned shard_count = 0;  // the N of the shards merged; 0 for reports that are not shards
  // As the reports write them, in JSON: the PATHs (an array), the run id (a string or null) and
  // the limits (an object, or null when the reports' differ or none had any).
  std::string paths_json = "[]";
  std::string run_id_json = "null";
  std::string limits_json = "null";
};

// Why a merge was refused: the report at fault (empty when the fault is no one report's, as a
// missing shard) and the reason.
struct MergeRefusal {
  std::string report;
  std::string reason;
};

struct MergeResult {
  std::optional<MergedRun> merged;  // when it was not refused
  MergeRefusal refusal;
};

// Reads the reports (their last lines) and merges them. A report is a file's name, "-" for
// standard input.
MergeResult merge_reports(std::span<const std::string> reports);

// The JSON summary line of a merged run, as a check's: the totals under the words of outcomes,
// the status, then program, version, paths, run_id, "shard":null, limits, expected, verified,
// complete, interrupted; and "merged" with the number of reports and shards.
std::string merged_json_summary(const MergedRun& run, std::span<const Outcome> outcomes,
                                std::string_view program, std::string_view version);

}  // namespace lomvik
