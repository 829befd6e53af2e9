// The words of a FileOutcome (<lomvik/inf/outcome.h>): why a file failed, as the programs' lines
// say it, and names made safe for a line of text.
#pragma once

#include <string>
#include <string_view>

#include "outcome.h"

namespace lomvik {

// The words that follow "FAILED" in a line about name (the data file; the inf file for an orphan;
// the folder for one that could not be read): what is wrong, with the names it is about, escaped.
std::string reason_text(const FileOutcome& outcome, std::string_view name);

// The system's words for an error number (strerror), safe to call from any thread.
std::string error_text(int error);

// One file is always one line: control characters are escaped, and so is every byte that is not
// part of a UTF-8 sequence, and the escape character, the backslash (except on Windows, where it
// separates folders and no name holds a control character).
std::string escape_name(std::string_view name);

}  // namespace lomvik
