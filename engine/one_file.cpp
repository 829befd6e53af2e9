/*
 * Stamps or checks one file named from the working folder: each call builds a single target there
 * and hands it to the engine's stamp_target or check_target.
 */
#include <lomvik/inf/one_file.h>

#include "engine/file_engine.h"
#include "io/file.h"

namespace lomvik {

FileOutcome stamp_file(const std::string& path, const StampOptions& options) {
  const io::Folder working = io::Folder::working();
  return stamp_target({working, path}, options);
}

FileOutcome check_file(const std::string& path, const std::function<bool()>& cancelled) {
  const io::Folder working = io::Folder::working();
  FileTarget target{working, path};
  target.block_device_allowed = true;  // named, as a user names it
  RunHooks hooks;
  // The caller's cancelled test reaches the check only through these hooks.
  hooks.cancelled = cancelled;
  return check_target(target, hooks);
}

}  // namespace lomvik
