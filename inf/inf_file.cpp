#include "inf/inf_file.h"

#include <cerrno>

#include "inf/file_crc.h"

namespace lomvik {

namespace {

struct OpenInf {
  io::File file;
  io::FileInfo info;
};

// Opens the inf file without waiting for a FIFO or a device, and keeps it only when it is a
// regular file other than the data file, and the file locked once there is one (EINVAL for
// anything else).
io::Result<OpenInf> open_inf(const InfTarget& target, io::Access access) {
  auto file = target.in().open_file(target.name, access, io::Blocking::never, target.links);
  if (!file) return io::Result<OpenInf>::failure(file.error());
  const auto info = file->info();
  if (!info) return io::Result<OpenInf>::failure(info.error());
  if (info->kind != io::FileKind::regular || (target.data_file && info->id == *target.data_file) ||
      (target.locked && info->id != *target.locked)) {
    return io::Result<OpenInf>::failure(EINVAL);
  }
  return OpenInf{std::move(*file), *info};
}

// Writes text at offset 0 of an inf file opened with access and closes it; with whole set, the
// text is all that the file holds afterwards. Any failure is an io_error.
InfResult write_at_start(const InfTarget& target, io::Access access, bool whole,
                         const std::string& text) {
  auto inf = open_inf(target, access);
  if (!inf) return InfResult::io_error;
  io::File& file = inf->file;
  // Cutting what is left after the text, rather than emptying the file first, leaves a file that
  // already has the right length alone: emptying makes some file systems write it out at close.
  const bool written = file.write_at(text, 0) &&
                       (!whole || inf->info.size <= text.size() || file.resize(text.size()));
  const bool closed = static_cast<bool>(file.close());
  return written && closed ? InfResult::ok : InfResult::io_error;
}

}  // namespace

const io::Folder& InfTarget::in() const {
  static const io::Folder working = io::Folder::working();
  return folder != nullptr ? *folder : working;
}

io::Result<io::FileInfo> lock_inf_file(io::File& file, io::LockKind kind) {
  if (const auto locked = file.lock(kind, kInfLockPatience); !locked) {
    return io::Result<io::FileInfo>::failure(locked.error());
  }
  return file.info();
}

std::optional<io::File> lock_inf(InfTarget& target, io::LockKind kind, bool create) {
  auto inf = open_inf(target, io::Access::read);
  if (!inf && inf.error() == ENOENT && create) {
    auto made = target.in().create_locked(target.name);
    if (made) {
      // The id as the name gives it: a handle that made a file under another name may no longer
      // tell the file's volume once the file is renamed (Wine's Windows does not).
      const auto info = made->info();
      const auto named = target.in().stat(target.name);
      if (!info || !named || named->id.index != info->id.index) return std::nullopt;
      target.locked = named->id;
      return std::move(*made);
    }
    if (made.error() != EEXIST) return std::nullopt;
    // Another run made it meanwhile, or the name is a link that may be followed to where nothing
    // is yet: it is opened as it is, and made where the link leads.
    inf = open_inf(target, io::Access::write);
  }
  if (!inf || !lock_inf_file(inf->file, kind)) return std::nullopt;
  target.locked = inf->info.id;
  return std::move(inf->file);
}

InfResult stamp_new_inf(const InfTarget& target, CrcValue data_crc) {
  // Opened without cutting it: what the name leads to is looked at before anything is lost.
  return write_at_start(target, io::Access::write, true, new_inf_text(data_crc));
}

InfResult stamp_existing_inf(const InfTarget& target, CrcValue data_crc) {
  return write_at_start(target, io::Access::update, false, stamped_fields(data_crc));
}

InfCrc inf_body_crc(const InfTarget& target) {
  auto inf = open_inf(target, io::Access::read);
  if (!inf) return {InfResult::io_error, 0};
  // The run holds the inf file's lock, which keeps other runs from writing it meanwhile.
  ReadOptions options;
  options.change_check = ChangeCheck::none;
  const FileCrc body = crc_of_file(inf->file, inf->info, kSealedFrom, options);
  if (!body.ok()) return {InfResult::io_error, 0};
  return {InfResult::ok, body.crc};
}

InfResult seal_inf(const InfTarget& target, CrcValue inf_crc) {
  return write_at_start(target, io::Access::update, false, format_crc(inf_crc));
}

}  // namespace lomvik
