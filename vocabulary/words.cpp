/*
 * Turns names and outcomes into printable text: escape_name makes a file name fit for a terminal
 * line, json_string makes any bytes a JSON string, and reason_text builds the sentence that
 * explains an outcome from escaped data and inf names. utf8_length decides which bytes pass as
 * they stand; both escapers step through their input by the length it gives, or by one byte where
 * it gives 0. error_text turns a system error number into words under a lock.
 */
#include "vocabulary/words.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "vocabulary/inf_layout.h"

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
  // Where the backslash separates folders (Windows), it is no escape.
#ifdef _WIN32
  constexpr bool kEscapeBackslash = false;
#else
  constexpr bool kEscapeBackslash = true;
#endif
  std::string escaped;
  escaped.reserve(name.size());
  // Writes each byte as \xHH with two lowercase hex digits; hex holds those four characters and
  // the terminator.
  const auto escape_bytes = [&escaped](std::string_view bytes) {
    for (const char byte : bytes) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(byte));
      escaped += hex;
    }
  };
  // The index advances by length, which stays 1 except for a valid multibyte sequence, so each
  // byte is copied or escaped exactly once.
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
      // Other C0 controls and DEL, for example byte 0x1B, which goes out as \x1b.
      escape_bytes(name.substr(i, 1));
    } else if (byte >= 0x80) {
      // A byte that is not part of a UTF-8 sequence (a lone byte, an encoded surrogate, an overlong
      // form) goes out escaped, and so does a C1 control (U+0080 to U+009F: a line break, a
      // terminal's control introducer), as both of its bytes.
      length = utf8_length(name.substr(i));
      // An invalid lead or lone continuation byte is escaped alone and the scan resumes at the
      // next byte, so a valid sequence right after it is still kept.
      if (length == 0) {
        length = 1;
        escape_bytes(name.substr(i, 1));
      } else if (is_c1_control(name.substr(i))) {
        // For example U+0085 (0xC2 0x85) goes out as \xc2\x85.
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

// The lead byte sets the length; for leads whose sequences could be overlong, a surrogate or above
// U+10FFFF, the range allowed for the second byte narrows, and any later bytes must be
// continuation bytes 0x80 to 0xBF.
std::size_t utf8_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out: they could only start an overlong two-byte form of an ASCII
  // character.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
    // encode a surrogate, U+D800 to U+DFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // 0xF0 needs 0x90 or more to avoid an overlong form; 0xF4 allows at most 0x8F, keeping the
    // value at or below U+10FFFF. Leads 0xF5 to 0xFF fall to the else branch.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input is not UTF-8: 0xE2 0x80 as the last two bytes gives
  // 0.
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
  // The second byte of a C1 sequence is its code point: 0xC2 0x9B gives U+009B.
  if (is_c1_control(sequence)) return static_cast<unsigned char>(sequence[1]);
  if (sequence == "\xE2\x80\xA8") return 0x2028;
  if (sequence == "\xE2\x80\xA9") return 0x2029;
  return 0;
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
    // Only single-byte sequences can match these tests, as a multibyte lead is 0xC2 or above and
    // fails each one.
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

// Error 0 means the system gave no number, so a fixed phrase stands in. The lock guards strerror,
// whose buffer may be shared between threads, and is held until its text is copied into the
// returned string.
std::string error_text(int error) {
  static std::mutex mutex;
  if (error == 0) return "read error";
  const std::lock_guard lock(mutex);
  return std::strerror(error);
}

namespace {

// "inf says X, file has Y, not modified since it was stamped"
std::string data_crc_words(const FileOutcome& outcome) {
  // Both optionals must hold a value; reason_text calls this only for damaged and stale outcomes.
  return "inf says " + format_crc(*outcome.stamped_data_crc) + ", file has " +
         format_crc(*outcome.data_crc) +
         (outcome.outcome == Outcome::stale ? ", modified after it was stamped"
                                            : ", not modified since it was stamped");
}

// Dereferences seal and inf_body_crc, so both must hold a value.
std::string seal_words(const FileOutcome& outcome) {
  return "seal: inf says " + format_crc(*outcome.seal) + ", inf file has " +
         format_crc(*outcome.inf_body_crc);
}

// Why a file or folder could not be read or written.
std::string problem_words(const FileOutcome& outcome, const std::string& data,
                          const std::string& inf) {
  if (outcome.subject == Subject::folder) {
    return outcome.problem == Problem::folder_moved
               ? "folder moved during the run"
               : "cannot read folder: " + error_text(outcome.error);
  }
  // The subject picks which of the two escaped names the message is about.
  const std::string& file = outcome.subject == Subject::data ? data : inf;
  switch (outcome.problem) {
    case Problem::read_failed:
      return "cannot read " + file + ": " + error_text(outcome.error);
    case Problem::ended_early:
      return "cannot read " + file + ": it ended before its size";
    case Problem::changed:
      return "cannot read " + file + ": it changed while it was read";
    case Problem::not_regular:
      return outcome.subject == Subject::data ? "not a regular file"
                                              : file + " is not a regular file";
    case Problem::broken_link:
      return file + " is a broken link";
    case Problem::foreign_link:
      return file + " is a link that belongs to another user";
    case Problem::locked:
      return file + " is locked by another process";
    case Problem::is_data:
      return inf + " is the data file";
    case Problem::replaced:
      return outcome.subject == Subject::data
                 ? "cannot read " + data + ": it was replaced while it was read"
                 : "cannot write " + inf + ": it was replaced while it was locked";
    case Problem::cannot_write:
      return "cannot write " + inf + ": " + error_text(outcome.error);
    case Problem::folder_moved:
      return "folder moved during the run";
    case Problem::cancelled:
      return "cancelled while " + data + " was read";
    case Problem::out_of_memory:
    // Both fall through to the out-of-memory phrase after the switch.
    case Problem::none:
      break;
  }
  return "out of memory";
}

}  // namespace

// Gives the explanation for outcomes that need one and an empty string for ok, created, updated,
// unchanged, resealed, viewed and removed.
std::string reason_text(const FileOutcome& outcome, std::string_view name) {
  // The data file's name: an orphan's record names its inf file.
  const std::string_view data_name =
      outcome.outcome == Outcome::orphan && name.ends_with(kInfSuffix)
          ? name.substr(0, name.size() - kInfSuffix.size())
          : name;
  // Both names are escaped before they go into the text, so a control byte in a name cannot break
  // the output line.
  const std::string data = escape_name(data_name);
  const std::string inf = escape_name(inf_name_for(data_name));
  switch (outcome.outcome) {
    case Outcome::seal_mismatch:
      return seal_words(outcome);
    case Outcome::damaged:
    case Outcome::stale: {
      std::string words =
          std::string(outcome_word(outcome.outcome)) + ": " + data_crc_words(outcome);
      // A damaged or stale file whose inf body also fails its seal gets both explanations, joined
      // by a semicolon.
      if (outcome.seal != outcome.inf_body_crc) words += "; " + seal_words(outcome);
      return words;
    }
    // When holds_fields says the inf file is long enough, the fields themselves hold a byte
    // outside the lowercase hex digits; otherwise the file is too short for them.
    case Outcome::malformed:
      return "malformed " + inf +
             (holds_fields(outcome.inf_size)
                  ? ": bytes 0-" + std::to_string(kInfFieldsLength - 1) +
                        " are not lowercase hexadecimal digits"
                  : ": shorter than " + std::to_string(kInfFieldsLength) + " bytes");
    case Outcome::unstamped:
      return "no inf file";
    case Outcome::orphan:
      return "no data file " + data;
    case Outcome::unreadable:
    case Outcome::unwritable:
      return problem_words(outcome, data, inf);
    default:
      return {};
  }
}

}  // namespace lomvik
