/*
 * Stamps or checks one file named by a path from the working folder: update, create and reseal go
 * to stamp_job, every other mode to stamp_and_seal.
 */
#include "inf/one_file.h"

#include "inf/file_job.h"
#include "inf/stamp_and_seal.h"
#include "io/file.h"

namespace lomvik {

FileOutcome stamp_file(const std::string& path, const StampOptions& options) {
  const io::Folder working = io::Folder::working();
  switch (options.mode) {
    case StampMode::update:
    case StampMode::create:
    case StampMode::reseal:
      return stamp_job({working, path}, options);
    // Every mode but the three above reaches this branch.
    default:
      return stamp_and_seal(working, path, options.mode);
  }
}

FileOutcome check_file(const std::string& path) {
  const io::Folder working = io::Folder::working();
  FileJob job{working, path};
  job.block_device_allowed = true;  // named, as a user names it
  return check_job(job);
}

}  // namespace lomvik
