// One data file in one call: stamped in any of the modes of Lomvik and Lomvik-stamp, or checked as
// Lomvik-check checks it, each byte written as the programs write it and with every guarantee of
// theirs (never the data file itself, no change during the read, no write through another user's
// link or another name of the inf file, a bounded lock wait, the old inf file or the whole new
// one whenever the run ends). The result is the library's one vocabulary (outcome.h).
#pragma once

#include <functional>
#include <string>

#include "outcome.h"

namespace lomvik {

enum class StampMode {
  // What is written depends on what is found (as Lomvik-stamp does):
  update,  // create a missing inf file, update one whose data file was modified after it
  create,  // a new inf file for every data file, tails lost (Lomvik-stamp -n)
  reseal,  // only re-seal inf files whose seal is wrong; data files are not read (-i)
  // Whatever is found is written, from a data file of any kind (a pipe, a device), the data file
  // first and then the inf file (as Lomvik does):
  stamp_in_place,  // bytes 0-7 of the existing inf file, then the seal (Lomvik FILE)
  stamp_new,       // a new inf file, or an existing one emptied, then the seal (Lomvik -n)
  seal_only,       // only the seal of the existing inf file (Lomvik -i)
  show_data_crc,   // nothing written: the data CRC, in data_crc (Lomvik -v)
  show_seal,       // nothing written: the CRC a seal would write, in inf_body_crc (Lomvik -i -v)
};

struct StampOptions {
  StampMode mode = StampMode::update;
  // Write over a damaged, wrongly sealed or malformed inf file all the same (update, reseal).
  bool force = false;
  bool dry_run = false;  // write nothing; the outcome tells what would be done
  // Asked now and then while the data file is read (at each block, from whichever thread reads
  // it): true ends the work, and the file fails as cancelled. Empty: the work is never cancelled.
  std::function<bool()> cancelled{};
};

// Stamps the data file at path (relative to the working folder, or absolute); its inf file is
// path with ".inf" appended.
FileOutcome stamp_file(const std::string& path, const StampOptions& options = {});

// Checks the data file at path against its inf file: ok, or what is wrong. cancelled, when given,
// is asked as StampOptions::cancelled is.
FileOutcome check_file(const std::string& path, const std::function<bool()>& cancelled = {});

}  // namespace lomvik
