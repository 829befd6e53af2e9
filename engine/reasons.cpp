#include "engine/reasons.h"

#include <cstring>
#include <mutex>

namespace lomvik {

std::string error_text(int error) {
  static std::mutex mutex;
  if (error == 0) return "read error";
  const std::lock_guard lock(mutex);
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

}  // namespace lomvik
