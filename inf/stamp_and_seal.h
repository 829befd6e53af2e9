// The run of Lomvik on one data file, in two phases: the data file first, of any kind (a pipe, a
// device) and read to its end, then the inf file, written whatever it holds: stamped and sealed,
// made anew, only sealed, or only looked at.
#pragma once

#include <string>

#include "../io/file.h"
#include "one_file.h"
#include "outcome.h"

namespace lomvik {

// One of the modes stamp_in_place, stamp_new, seal_only, show_data_crc or show_seal. A failure of
// the data phase is about the data file (subject data), any later one about the inf file.
FileOutcome stamp_and_seal(const io::Folder& folder, const std::string& data_name, StampMode mode);

}  // namespace lomvik
