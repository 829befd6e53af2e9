#include "engine/run_output.h"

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

void add_count(std::string& json, std::string_view key, std::uint64_t count) {
  json += ",\"";
  json += key;
  json += "\":" + std::to_string(count);
}

// How the failures line counts the files of an outcome that failed: "2 malformed".
std::string_view counted_as(Outcome outcome) {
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
    json += separator + json_string(path);
    separator = ",";
  }
  json += "],\"run_id\":" + (facts.run_id ? json_string(*facts.run_id) : std::string("null"));
  json += ",\"shard\":";
  if (facts.shard.given()) {
    json += "{\"index\":" + std::to_string(facts.shard.index) +
            ",\"count\":" + std::to_string(facts.shard.count) + '}';
  } else {
    json += "null";
  }
  json += ",\"limits\":null";
  add_count(json, "expected", summary.expected);
  add_count(json, "verified", summary.files);
  json += std::string(",\"complete\":") + (summary.complete ? "true" : "false");
  json += ",\"interrupted\":false";
}

}  // namespace

std::string text_line(const Record& record, LineEnd end) {
  std::string line = end == LineEnd::nul ? record.name : escape_name(record.name);
  const Outcome outcome = record.outcome.outcome;
  if (is_failure(outcome)) {
    line += ": FAILED " + reason_text(record.outcome, record.name);
  } else if (outcome == Outcome::ok) {
    line += ": OK";
  } else {
    line += ": ";
    line += outcome_word(outcome);
  }
  if (!record.outcome.ownership_kept) line += kOwnershipLostText;
  if (record.dry_run) line += kDryRunText;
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
  if (is_failure(outcome.outcome))
    json += ",\"reason\":" + json_string(reason_text(outcome, record.name));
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
    json += std::string(",\"durable\":") + (summary.durability.empty() ? "true" : "false");
    if (facts.dry_run) json += kDryRunJson;
  }
  json += ",\"status\":" + std::to_string(facts.status);
  if (!facts.error.empty()) json += ",\"error\":" + json_string(facts.error);
  if (facts.job == Job::check) add_run_facts(json, summary, facts);
  return json + "}\n";
}

std::string failures_line(std::string_view program, const RunSummary& summary,
                          std::span<const Outcome> outcomes) {
  if (summary.failed == 0) return {};
  std::string line = std::string(program) + ": " + std::to_string(summary.failed) + " of " +
                     std::to_string(summary.files) + " files failed:";
  const char* separator = " ";
  for (const Outcome outcome : outcomes) {
    if (!is_failure(outcome) || summary.count(outcome) == 0) continue;
    line +=
        separator + std::to_string(summary.count(outcome)) + " " + std::string(counted_as(outcome));
    separator = ", ";
  }
  return line + '\n';
}

}  // namespace lomvik
