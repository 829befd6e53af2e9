/*
 * Builds every string a folder run emits: text and JSON lines per record, the closing JSON
 * summary, the failures and cycle lines, and the words for a state file that cannot be used.
 * text_line and json_line read the same Record fields, so a remembered-only failure, a first-found
 * time, lost ownership and a dry run show in both forms. Every time goes through utc_time_text,
 * and JSON counts go through add_count, which puts each key after an existing member.
 */
#include "engine/run_output.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "vocabulary/words.h"

namespace lomvik {

namespace {

// How a dry run's record, and the summary of a dry run, are marked: after a text line's outcome,
// and as a member of a JSON object.
constexpr std::string_view kDryRunText = " (dry run)";
constexpr std::string_view kDryRunJson = ",\"dry_run\":true";
// How a record says that the new inf file that replaced another could not be given its owner and
// group (a run not as root): it then gives no more access than the old one did.
constexpr std::string_view kOwnershipLostText = " (owner and group not kept)";
constexpr std::string_view kOwnershipLostJson = ",\"ownership_lost\":true";

void add_crc(std::string& json, const char* key, const std::optional<CrcValue>& crc) {
  if (crc) json += std::string(",\"") + key + "\":\"" + format_crc(*crc) + '"';
}

// Each caller has already opened the object with a first member, so the comma always comes first.
void add_count(std::string& json, std::string_view key, std::uint64_t count) {
  json += ",\"";
  json += key;
  json += "\":" + std::to_string(count);
}

// How the failures line counts the files of an outcome that failed: "2 malformed".
std::string_view counted_as(Outcome outcome) {
  // Failure outcomes whose word reads badly after a number get a phrase of their own; every other
  // outcome is counted under its vocabulary word.
  switch (outcome) {
    case Outcome::seal_mismatch:
      return "with a wrong seal";
    case Outcome::unstamped:
      return "without inf file";
    case Outcome::orphan:
      return "without data file";
    case Outcome::unreadable:
      return "could not be read";
    case Outcome::unwritable:
      return "could not be written";
    default:
      return outcome_word(outcome);
  }
}

// What a check's summary says of the run itself.
void add_run_facts(std::string& json, const RunSummary& summary, const SummaryFacts& facts) {
  json += ",\"program\":" + json_string(facts.program);
  json += ",\"version\":" + json_string(facts.version);
  json += ",\"paths\":[";
  const char* separator = "";
  for (const std::string& path : facts.paths) {
    json += separator;
    json += json_string(path);
    separator = ",";
  }
  json += "],\"run_id\":" + (facts.run_id ? json_string(*facts.run_id) : std::string("null"));
  json += ",\"shard\":";
  if (facts.shard.given()) {
    json += "{\"index\":";
    json += std::to_string(facts.shard.index);
    json += ",\"count\":";
    json += std::to_string(facts.shard.count);
    json += '}';
  } else {
    json += "null";
  }
  const auto number_or_null = [](const auto& value) {
    return value ? std::to_string(*value) : std::string("null");
  };
  json += ",\"limits\":";
  // The limits object appears when either limit is set, with the other null; with neither set it
  // is null itself. For example, max_bytes 1000 alone gives
  // {"max_bytes":1000,"max_duration":null}.
  if (facts.max_bytes || facts.max_duration) {
    json += "{\"max_bytes\":" + number_or_null(facts.max_bytes) +
            ",\"max_duration\":" + number_or_null(facts.max_duration) + '}';
  } else {
    json += "null";
  }
  add_count(json, "expected", summary.expected);
  add_count(json, "verified", summary.verified);
  json += std::string(",\"complete\":") + (summary.complete ? "true" : "false");
  json += std::string(",\"interrupted\":") + (summary.interrupted ? "true" : "false");
  json += ",\"remaining\":";
  json += summary.cycle ? std::to_string(summary.cycle->remaining) : "null";
  json += ",\"oldest_verified\":";
  json += summary.cycle && summary.cycle->oldest_verified
              ? '"' + utc_time_text(*summary.cycle->oldest_verified) + '"'
              : std::string("null");
}

// A failure a state remembers of a file this run did not read: "damaged (first found TIME; not
// read this run)".
std::string remembered_reason(const Record& record) {
  // A missing first_found falls back to 0, which prints as 1970-01-01T00:00:00Z.
  return std::string(outcome_word(record.outcome.outcome)) + " (first found " +
         utc_time_text(record.first_found.value_or(0)) + "; not read this run)";
}

}  // namespace

std::string text_line(const Record& record, LineEnd end) {
  std::string line = end == LineEnd::nul ? record.name : escape_name(record.name);
  const Outcome outcome = record.outcome.outcome;
  // A remembered-only record is tested before the outcome, so its reason tells the remembered
  // failure and that the file was not read.
  if (record.remembered_only) {
    line += ": FAILED " + remembered_reason(record);
  } else if (is_failure(outcome)) {
    line += ": FAILED " + reason_text(record.outcome, record.name);
  } else if (outcome == Outcome::ok) {
    line += ": OK";
  } else {
    line += ": ";
    line += outcome_word(outcome);
  }
  // A remembered-only line already holds the first-found time inside its reason, so the time is
  // not repeated.
  if (record.first_found && !record.remembered_only) {
    line += " (first found " + utc_time_text(*record.first_found) + ")";
  }
  // The ownership note comes before the dry-run mark, so both can stand on one line in that order.
  if (!record.outcome.ownership_kept) line += kOwnershipLostText;
  if (record.dry_run) line += kDryRunText;
  // The NUL end goes with the unescaped name and the newline end with the escaped one, so neither
  // form can be cut short by the name itself.
  line += end == LineEnd::nul ? '\0' : '\n';
  return line;
}

std::string json_line(const Record& record) {
  const FileOutcome& outcome = record.outcome;
  std::string json = "{\"name\":" + json_string(record.name) + ",\"result\":\"" +
                     std::string(outcome_word(outcome.outcome)) + '"';
  add_crc(json, "seal", outcome.seal);
  add_crc(json, "inf_body_crc", outcome.inf_body_crc);
  add_crc(json, "stamped_data_crc", outcome.stamped_data_crc);
  add_crc(json, "data_crc", outcome.data_crc);
  if (outcome.modified_after_stamp) {
    json += std::string(",\"modified_after_stamp\":") +
            (*outcome.modified_after_stamp ? "true" : "false");
  }
  // Same precedence as in text_line: the remembered reason wins over the reason text of a failure.
  if (record.remembered_only) {
    json += ",\"reason\":" + json_string(remembered_reason(record));
  } else if (is_failure(outcome.outcome)) {
    json += ",\"reason\":" + json_string(reason_text(outcome, record.name));
  }
  if (record.first_found) {
    json += ",\"first_found\":\"" + utc_time_text(*record.first_found) + '"';
    // "read":false appears only together with first_found, marking a line that comes from the
    // state's memory rather than from reading the file.
    if (record.remembered_only) json += ",\"read\":false";
  }
  if (!outcome.ownership_kept) json += kOwnershipLostJson;
  if (record.dry_run) json += kDryRunJson;
  json += "}\n";
  return json;
}

std::string json_summary(const RunSummary& summary, const SummaryFacts& facts) {
  std::string json = "{\"summary\":true,\"files\":" + std::to_string(summary.files);
  for (const Outcome outcome : facts.outcomes) {
    add_count(json, outcome_word(outcome), summary.count(outcome));
  }
  add_count(json, "failed", summary.failed);
  if (facts.job == Job::stamp) {
    // durable is true only when no durability failure was collected; only a stamp's summary can
    // carry dry_run, never a check's.
    json += std::string(",\"durable\":") + (summary.durability.empty() ? "true" : "false");
    if (facts.dry_run) json += kDryRunJson;
  }
  json += ",\"status\":" + std::to_string(facts.status);
  if (!facts.error.empty()) json += ",\"error\":" + json_string(facts.error);
  if (facts.job == Job::check) add_run_facts(json, summary, facts);
  return json + "}\n";
}

// Each refusal gets its own sentence, and any detail is escaped just like the file name.
std::string state_failure_text(std::string_view file, const StateFailure& failure) {
  const std::string name = escape_name(file);
  const std::string detail = failure.detail.empty() ? "" : ": " + escape_name(failure.detail);
  switch (failure.refusal) {
    case StateRefusal::foreign:
      return name + " is not a Lomvik state file";
    case StateRefusal::newer:
      return name + " is the state file of a newer Lomvik";
    case StateRefusal::damaged:
      return "state file " + name + " is damaged" + detail;
    case StateRefusal::in_use:
      return "state file " + name + " is in use by another run";
    case StateRefusal::foreign_link:
      return "state file " + name + ": " + escape_name(failure.detail) +
             " is a link that belongs to another user";
    case StateRefusal::cannot_open:
      // When the failure carries no error number, the detail text takes the place of the system's
      // words.
      return "cannot open state file " + name + ": " +
             (failure.error != 0 ? error_text(failure.error) : escape_name(failure.detail));
    case StateRefusal::cannot_write:
      return "cannot write state file " + name + ": " +
             (failure.error != 0 ? error_text(failure.error) : escape_name(failure.detail));
  }
  // Reached only for a refusal value outside the named ones, which gives the bare escaped name.
  return name;
}

// Works for any second count, negative ones included, because floor<days> rounds toward the
// earlier day: -1 gives 1969-12-31T23:59:59Z and 90061 gives 1970-01-02T01:01:01Z.
std::string utc_time_text(std::int64_t seconds_since_1970) {
  using namespace std::chrono;
  const sys_seconds time{seconds{seconds_since_1970}};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::string cycle_line(std::string_view program, const RunSummary& summary) {
  // The singular "file" is used only when exactly one was verified: 0 files, 1 file, 2 files.
  std::string line = std::string(program) + ": " + std::to_string(summary.verified) +
                     (summary.verified == 1 ? " file" : " files") + " verified this run";
  if (summary.cycle) {
    line += ", " + std::to_string(summary.cycle->remaining) + " left in this cycle";
    if (summary.cycle->oldest_verified) {
      line += ", the least recently verified last verified " +
              utc_time_text(*summary.cycle->oldest_verified);
    }
  }
  if (summary.forgotten != 0) {
    line += ", " + std::to_string(summary.forgotten) + " missing forgotten";
  }
  // When both happened, the interruption is told and the reached limit is not.
  if (summary.interrupted) {
    line += "; interrupted";
  } else if (summary.limit_reached) {
    line += "; stopped at the limit";
  }
  return line + '\n';
}

std::string remembered_none_found_text(std::string_view file, std::uint64_t remembered) {
  return "none of the " + std::to_string(remembered) + " files that state file " +
         escape_name(file) + " remembers was found (is the archive there?)";
}

std::string failures_line(std::string_view program, const RunSummary& summary,
                          std::span<const Outcome> outcomes) {
  // Gives an empty string rather than a line with no counts.
  if (summary.failed == 0) return {};
  std::string line = std::string(program) + ": " + std::to_string(summary.failed) + " of " +
                     std::to_string(summary.files) + " files failed:";
  const char* separator = " ";
  for (const Outcome outcome : outcomes) {
    // Outcomes that are not failures, and failures with no files, are left out, and the order
    // follows the given span. For example, 1 damaged and 1 unstamped out of 5 gives "PROGRAM: 2 of
    // 5 files failed: 1 damaged, 1 without inf file".
    if (!is_failure(outcome) || summary.count(outcome) == 0) continue;
    line +=
        separator + std::to_string(summary.count(outcome)) + " " + std::string(counted_as(outcome));
    // The first count follows the colon after a space; each later one follows a comma.
    separator = ", ";
  }
  return line + '\n';
}

}  // namespace lomvik
