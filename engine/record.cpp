/*
 * Formats one Record as a text line or as a JSON object, with the reason and CRC members only
 * where the outcome carries them.
 */
#include "engine/record.h"

#include <optional>

#include "vocabulary/words.h"

namespace lomvik {

namespace {

// Each CRC the outcome lacks is left out entirely rather than written as null.
void add_crc(std::string& json, const char* key, const std::optional<CrcValue>& crc) {
  if (crc) json += std::string(",\"") + key + "\":\"" + format_crc(*crc) + '"';
}

}  // namespace

std::string text_line(const Record& record, LineEnd end) {
  // With a NUL end the name is written raw, since no file name can hold a NUL; a newline end
  // escapes it, so a line break in a name cannot split the record.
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
  if (record.dry_run) line += " (dry run)";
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
  // Only failures get a reason member; every other outcome is told by its result word alone.
  if (is_failure(outcome.outcome))
    json += ",\"reason\":" + json_string(reason_text(outcome, record.name));
  if (record.dry_run) json += ",\"dry_run\":true";
  json += "}\n";
  return json;
}

}  // namespace lomvik
