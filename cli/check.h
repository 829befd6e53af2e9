// Lomvik-check [options] PATH...: verifies data files against their inf files.
#pragma once

namespace lomvik {

// The whole run; returns 0 when every file passed, 1 when an inf file holds what is not right (a
// wrong seal, a data CRC that differs, a malformed inf file) and every file could be read, 2 when a
// file had no inf file or an inf file no data file, when anything could not be read, when no file
// was checked, or when the command line was wrong.
int run_check(int argc, const char* const* argv);

}  // namespace lomvik
