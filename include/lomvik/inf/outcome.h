// What became of one data file: the one vocabulary of the library, the same for a check and for a
// stamp, from which the programs' lines, JSON words and exit statuses are derived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "../crc/crc16.h"
#include "../read/problem.h"

namespace lomvik {

enum class Outcome {
  ok,         // checked: the inf file is well formed, and its seal and its data CRC match
  created,    // a new inf file was made
  updated,    // the inf file was stamped with the data file's new CRC, or mended
  unchanged,  // the inf file was right, and nothing was written
  resealed,   // the inf file's seal was made right
  viewed,     // a CRC was shown, and nothing was written
  // The inf file was read, and what it holds is not right:
  seal_mismatch,  // its seal is not the CRC of its own content
  damaged,        // its data CRC differs, and the data file was not modified after it
  stale,          // its data CRC differs, and the data file was modified after it
  malformed,      // shorter than 8 bytes, or bytes 0-7 are not lowercase hexadecimal digits
  // The work could not be done:
  unstamped,   // the data file has no inf file
  orphan,      // the inf file has no data file
  unreadable,  // a file or folder could not be read, or is not what can be read (problem says)
  unwritable,  // the inf file could not be written (problem says)
  // A file that a stamp killed while making an inf file left behind, under the name it makes one
  // under, was removed; the record is about that file.
  removed,
};

inline constexpr std::size_t kOutcomeCount = static_cast<std::size_t>(Outcome::removed) + 1;

// The file a problem is about.
enum class Subject { data, inf, folder };

struct FileOutcome {
  Outcome outcome = Outcome::unreadable;
  Problem problem = Problem::none;
  Subject subject = Subject::data;
  int error = 0;  // the system's error number, where the problem has one
  // As found before anything was written: the inf file's fields and the CRC of its bytes 4 to the
  // end, once it was read and well formed; the CRC of the data file, once it was read.
  std::optional<CrcValue> seal;
  std::optional<CrcValue> inf_body_crc;
  std::optional<CrcValue> stamped_data_crc;
  std::optional<CrcValue> data_crc;
  // With a data CRC that differs from the stamped one: whether the data file was modified after
  // its inf file (its time of last change is not earlier).
  std::optional<bool> modified_after_stamp;
  std::uint64_t inf_size = 0;  // for a malformed inf file: the bytes it holds, up to 8
  bool written = false;        // the inf file was written
  // A written inf file that a new file replaced (it had other names, or had to get shorter) could
  // not be given the old one's owner and group (a run not as root): its access is no more than
  // the old one gave, and its ACL was not carried over.
  bool ownership_kept = true;
};

// The word of an outcome in JSON, as the programs print it ("ok", "seal_mismatch", ...).
std::string_view outcome_word(Outcome outcome);

// How bad an outcome is: 0 for one that is as it should be, 1 when an inf file was read and what
// it holds is not right (a mismatch, damage, a stale stamp, a malformed inf file), 2 when the work
// could not be done. The programs' exit status is the highest of their files'.
int severity(Outcome outcome);

inline bool is_failure(Outcome outcome) { return severity(outcome) > 0; }

// Whether an outcome is of an inf file written (or, in a dry run, one that would have been).
inline bool writes(Outcome outcome) {
  return outcome == Outcome::created || outcome == Outcome::updated || outcome == Outcome::resealed;
}

}  // namespace lomvik
