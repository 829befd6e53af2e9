// Lomvik-stamp [options] PATH...: stamps data files, a whole folder at a time.
#pragma once

namespace lomvik {

// The whole run; returns 0 when every file was stamped or left as it was, 1 when an inf file was
// damaged, wrongly sealed or malformed, 2 when anything could not be read, written or made
// durable, when no file was found, or when the command line was wrong.
int run_stamp(int argc, const char* const* argv);

}  // namespace lomvik
