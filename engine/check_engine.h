// The work of Lomvik-check: each data file against its inf file, and what a folder search finds.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "../inf/inf_check.h"
#include "../io/file.h"
#include "mentions.h"
#include "progress.h"
#include "work_queue.h"

namespace lomvik {

struct CheckSettings {
  bool unstamped = false;       // a search also reports the files that have no inf file
  bool ignore_missing = false;  // an inf file whose data file is missing is skipped, unreported
  // When set, set whenever a file had to be waited for from the disk (WorkQueue::grow_when).
  std::atomic<bool>* waited_for_disk = nullptr;
};

// The record of one data file's check: its line, and its JSON. named: given on the command line,
// not found by a search (a search that finds an inf file whose data file is a broken link reports
// the inf file as without its data file, which ignore_missing skips).
Record check_record_of(const InfCheck& check, const std::string& shown, bool named = true,
                       bool ignore_missing = false);

// Adds to queue the checks of one PATH: a data file, an inf file that stands for its data file
// (when that exists), or a folder searched with its subfolders for inf files (and, with
// unstamped, for files that have none). A data file met before (mentions) is not checked again.
// Names are taken in working; a walk holds at most open_folders folders open.
void add_check_path(const std::string& path, const CheckSettings& settings, Mentions& mentions,
                    WorkQueue& queue, const std::shared_ptr<const io::Folder>& working,
                    std::size_t open_folders, ProgressObserver* progress);

}  // namespace lomvik
