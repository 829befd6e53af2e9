// The words of a record's reason for what the system said.
#pragma once

#include <cstdint>
#include <string>

#include "../inf/file_crc.h"

namespace lomvik {

// The system's words for an error number (strerror), safe to call from any thread.
std::string error_text(int error);

// Why a file could not be read: it ended early, changed, or the system's words.
std::string read_problem_text(FileCrcProblem problem, int error);

// Why an inf file (shown as inf_shown) that holds size bytes is no inf file.
std::string malformed_reason(const std::string& inf_shown, std::uint64_t size);

}  // namespace lomvik
