#include "engine/record.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace lomvik {

namespace {

// A C1 control, U+0080 to U+009F, at the start of bytes: in UTF-8, 0xC2 and 0x80 to 0x9F.
bool is_c1_control(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xC2 &&
         static_cast<unsigned char>(bytes[1]) >= 0x80 &&
         static_cast<unsigned char>(bytes[1]) <= 0x9F;
}

}  // namespace

std::string escape_name(std::string_view name) {
#ifdef _WIN32
  constexpr bool kEscapeBackslash = false;
#else
  constexpr bool kEscapeBackslash = true;
#endif
  std::string escaped;
  escaped.reserve(name.size());
  const auto escape_bytes = [&escaped](std::string_view bytes) {
    for (const char byte : bytes) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(byte));
      escaped += hex;
    }
  };
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    const auto byte = static_cast<unsigned char>(c);
    std::size_t length = 1;
    if (c == '\\' && kEscapeBackslash) {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      escape_bytes(name.substr(i, 1));
    } else if (byte >= 0x80) {
      // A C1 control (U+0080 to U+009F: a line break, a terminal's control introducer) goes out as
      // both of its bytes, and so does a byte 0x80 to 0x9F that is not part of a UTF-8 sequence,
      // which a terminal that honours 8-bit controls would take for one.
      length = std::max<std::size_t>(utf8_length(name.substr(i)), 1);
      if (is_c1_control(name.substr(i)) || (length == 1 && byte <= 0x9F)) {
        escape_bytes(name.substr(i, length));
      } else {
        escaped.append(name.substr(i, length));
      }
    } else {
      escaped += c;
    }
    i += length;
  }
  return escaped;
}

std::string_view outcome_word(Outcome outcome) {
  switch (outcome) {
    case Outcome::ok:
      return "ok";
    case Outcome::mismatch:
      return "mismatch";
    case Outcome::malformed:
      return "malformed";
    case Outcome::unreadable:
      return "unreadable";
    case Outcome::unstamped:
      return "unstamped";
    case Outcome::created:
      return "created";
    case Outcome::updated:
      return "updated";
    case Outcome::unchanged:
      return "unchanged";
    case Outcome::resealed:
      return "resealed";
    case Outcome::damaged:
      return "damaged";
    case Outcome::seal_mismatch:
      return "seal_mismatch";
    case Outcome::failed:
      return "failed";
  }
  return "failed";
}

bool is_failure(Outcome outcome) {
  switch (outcome) {
    case Outcome::ok:
    case Outcome::created:
    case Outcome::updated:
    case Outcome::unchanged:
    case Outcome::resealed:
      return false;
    default:
      return true;
  }
}

std::size_t utf8_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  if (at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

namespace {

// The code point of a UTF-8 sequence that JSON allows as it stands but that is escaped all the
// same: a C1 control, or U+2028 and U+2029, which some readers take for line ends; else 0.
char32_t point_to_escape(std::string_view sequence) {
  if (is_c1_control(sequence)) return static_cast<unsigned char>(sequence[1]);
  if (sequence == "\xE2\x80\xA8") return 0x2028;
  if (sequence == "\xE2\x80\xA9") return 0x2029;
  return 0;
}

void add_crc(std::string& json, const char* key, const std::optional<CrcValue>& crc) {
  if (crc) json += std::string(",\"") + key + "\":\"" + format_crc(*crc) + '"';
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string json = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8_length(text.substr(i));
    char escape[8];
    if (length == 0) {
      std::snprintf(escape, sizeof escape, "\\udc%02x", byte);
      json += escape;
      ++i;
      continue;
    }
    if (byte == '"' || byte == '\\') {
      json += '\\';
      json += static_cast<char>(byte);
    } else if (byte == '\n') {
      json += "\\n";
    } else if (byte == '\r') {
      json += "\\r";
    } else if (byte == '\t') {
      json += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      json += escape;
    } else if (const char32_t point = point_to_escape(text.substr(i, length)); point != 0) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(point));
      json += escape;
    } else {
      json.append(text.substr(i, length));
    }
    i += length;
  }
  json += '"';
  return json;
}

std::string text_line(const Record& record) {
  std::string line = escape_name(record.name);
  if (is_failure(record.outcome)) {
    line += ": FAILED " + record.reason;
  } else if (record.outcome == Outcome::ok) {
    line += ": OK";
  } else {
    line += ": ";
    line += outcome_word(record.outcome);
  }
  if (record.dry_run) line += " (dry run)";
  line += '\n';
  return line;
}

std::string json_line(const Record& record) {
  std::string json = "{\"name\":" + json_string(record.name) + ",\"result\":\"" +
                     std::string(outcome_word(record.outcome)) + '"';
  add_crc(json, "seal", record.seal);
  add_crc(json, "inf_body_crc", record.inf_body_crc);
  add_crc(json, "stamped_data_crc", record.stamped_data_crc);
  add_crc(json, "data_crc", record.data_crc);
  if (record.modified_after_stamp) {
    json += std::string(",\"modified_after_stamp\":") +
            (*record.modified_after_stamp ? "true" : "false");
  }
  if (is_failure(record.outcome)) json += ",\"reason\":" + json_string(record.reason);
  if (record.dry_run) json += ",\"dry_run\":true";
  json += "}\n";
  return json;
}

}  // namespace lomvik
