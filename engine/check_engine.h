// The work of Lomvik-check: each data file against its inf file, and what a folder search finds.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "../io/file.h"
#include "progress.h"
#include "work_queue.h"

namespace lomvik {

// Adds to queue the checks of one PATH: a data file, an inf file that stands for its data file
// (when that exists), or a folder searched with its subfolders for inf files (and, with
// unstamped, for files that have none). Names are taken in working; a walk holds at most
// open_folders folders open.
void add_check_path(const std::string& path, bool unstamped, WorkQueue& queue,
                    const std::shared_ptr<const io::Folder>& working, std::size_t open_folders,
                    ProgressObserver* progress);

}  // namespace lomvik
