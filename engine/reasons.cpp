/*
 * Turns read failures and malformed inf files into the reason words of a record.
 */
#include "engine/reasons.h"

#include <cstring>
#include <mutex>

#include "inf/inf_layout.h"

namespace lomvik {

std::string error_text(int error) {
  static std::mutex mutex;
  // Zero carries no system error, so fixed words come back without taking the lock.
  if (error == 0) return "read error";
  const std::lock_guard lock(mutex);
  // The string is copied from strerror's buffer while the lock is still held, so no other thread's
  // call can overwrite that buffer first.
  return std::strerror(error);
}

std::string read_problem_text(FileCrcProblem problem, int error) {
  switch (problem) {
    case FileCrcProblem::ended_early:
      return "it ended before its size";
    case FileCrcProblem::changed:
      return "it changed while it was read";
    default:
      return error_text(error);
  }
}

// A size below kInfFieldsLength gets the "shorter" words; any longer file failed on its leading
// bytes.
std::string malformed_reason(const std::string& inf_shown, std::uint64_t size) {
  return "malformed " + inf_shown +
         (size < kInfFieldsLength ? ": shorter than 8 bytes"
                                  : ": bytes 0-7 are not lowercase hexadecimal digits");
}

}  // namespace lomvik
