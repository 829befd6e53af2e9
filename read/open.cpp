#include "read/open.h"

#include <cerrno>

namespace lomvik {

namespace {

bool kind_allowed(const OpenRequest& request, io::FileKind kind) {
  return request.any_kind || kind == io::FileKind::regular ||
         (request.block_device_allowed && kind == io::FileKind::block_device);
}

bool is_link(const io::Folder& folder, const std::string& name) {
  const auto seen = folder.stat(name, false);
  return seen && seen->kind == io::FileKind::symbolic_link;
}

// A failure to open, told more precisely where a link is behind it.
Failure open_failure(const OpenRequest& request, const Failure& failure) {
  if (failure.problem == Problem::foreign_link) return failure;
  const int error = failure.error;
  if (error == ENOENT && is_link(request.folder, request.name)) {
    // A link that leads nowhere, and that a run which follows only its own links would not
    // follow either: another user's, which nothing may be made through.
    if (request.links == io::Links::own_only) {
      const auto opened = request.folder.open_file(request.name, io::Access::read,
                                                   io::Blocking::never, request.links);
      if (!opened && opened.failure().problem == Problem::foreign_link) return opened.failure();
    }
    return {Problem::broken_link, 0};
  }
  return {Problem::read_failed, error};
}

}  // namespace

Result<OpenedFile> open_for_reading(const OpenRequest& request) {
  if (!request.listed_regular && !request.any_kind) {
    const auto seen = request.folder.stat(request.name);
    if (!seen) return open_failure(request, seen.failure());
    if (!kind_allowed(request, seen->kind)) return Failure{Problem::not_regular, 0};
  }
  const auto blocking = request.any_kind ? io::Blocking::allowed : io::Blocking::never;
  auto file = request.folder.open_file(request.name, io::Access::read, blocking, request.links);
  if (!file) return open_failure(request, file.failure());
  // What was opened is what counts: the name may have been replaced since it was looked at. Its
  // size and time are taken under the lock, after any writer is done.
  if (request.lock) {
    if (const auto locked = file->lock(*request.lock, request.lock_patience); !locked) {
      return Failure{locked.error() == EWOULDBLOCK ? Problem::locked : Problem::read_failed,
                     locked.error() == EWOULDBLOCK ? 0 : locked.error()};
    }
  }
  const auto info = file->info();
  if (!info) return Failure{Problem::read_failed, info.error()};
  if (!kind_allowed(request, info->kind)) return Failure{Problem::not_regular, 0};
  return OpenedFile{std::move(*file), *info};
}

}  // namespace lomvik
