// The result records of the folder programs: one per data file, or per finding of a folder search,
// each printed as one line of text or one JSON object, in a fixed order.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "../crc/crc16.h"

namespace lomvik {

enum class Outcome {
  // Lomvik-check
  ok,
  mismatch,    // a CRC did not match; both files were read
  malformed,   // the inf file does not hold a seal and a data CRC
  unreadable,  // a file or folder could not be read, or is not what can be checked
  unstamped,   // a file that has no inf file (--unstamped)
  // Lomvik-stamp
  created,
  updated,
  unchanged,
  resealed,
  damaged,        // the data CRC differs, and the data file was not modified after its inf file
  seal_mismatch,  // the seal is wrong and the data CRC right
  failed,         // something could not be read, written or locked
};

// The word of an outcome in JSON ("result").
std::string_view outcome_word(Outcome outcome);
// Whether the outcome is a failure, printed as "NAME: FAILED reason".
bool is_failure(Outcome outcome);

struct Record {
  std::string name;  // the file the line is about, as given or found
  Outcome outcome = Outcome::ok;
  std::string reason;  // after "FAILED"
  // The four CRCs, where they are known.
  std::optional<CrcValue> seal;              // bytes 0-3 of the inf file
  std::optional<CrcValue> inf_body_crc;      // the CRC of its bytes 4 to the end
  std::optional<CrcValue> stamped_data_crc;  // bytes 4-7, as found
  std::optional<CrcValue> data_crc;          // the CRC of the data file
  // With a data CRC that differs from the stamped one: whether the data file's time of last change
  // is later than its inf file's.
  std::optional<bool> modified_after_stamp;
  bool dry_run = false;  // nothing was written; the outcome is what would have been done
  // Nothing to tell: the file is left out of the lines and the counts (--ignore-missing).
  bool skipped = false;
};

// One file is always one line: control characters are escaped, and so is the escape character,
// the backslash, except on Windows, where it separates folders and no name holds a control
// character.
std::string escape_name(std::string_view name);

// The length of the UTF-8 sequence at the start of bytes, or 0 when it is not one: overlong
// forms, surrogates and values beyond U+10FFFF are not UTF-8.
std::size_t utf8_length(std::string_view bytes);

// The text as a JSON string, quotes included. Bytes that are not UTF-8 become the escapes
// \udc80 to \udcff (the byte plus 0xdc00), from which the name's bytes come back whole, for
// example with Python's json.loads(line)["name"].encode("utf-8", "surrogateescape").
std::string json_string(std::string_view text);

// "NAME: OK", "NAME: created", "NAME: FAILED reason" (with " (dry run)" after what was not done),
// and a line feed.
std::string text_line(const Record& record);
// The record as one JSON object, and a line feed.
std::string json_line(const Record& record);

}  // namespace lomvik
