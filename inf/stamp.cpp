#include "inf/stamp.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <span>
#include <string_view>

#include "inf/file_open.h"
#include "inf/inf_file.h"
#include "inf/inf_layout.h"

namespace lomvik {

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A new inf file's whole content, sealed: the data CRC, a line feed, and the seal before them.
std::string sealed_new_inf(CrcValue data_crc) {
  std::string text = new_inf_text(data_crc);
  const CrcValue seal = crc_extend(0, bytes_of(text).subspan(kSealedFrom));
  text.replace(kSealOffset, kCrcFieldLength, format_crc(seal));
  return text;
}

// The seal and the data CRC for bytes 0-7 of an inf file of length bytes whose bytes 4 to the end
// have the CRC body_crc while bytes 4-7 hold old_data: what a stamp of new_data and a seal leave.
// By linearity, only the changed field needs reading again: crc(new tail) = crc(old tail) +
// (crc(new field) + crc(old field)) * x^(8 |rest|).
std::string sealed_fields(CrcValue body_crc, CrcValue old_data, CrcValue new_data,
                          std::uint64_t length) {
  const std::string old_field = format_crc(old_data);
  const std::string new_field = format_crc(new_data);
  const CrcValue difference = static_cast<CrcValue>(crc_extend(0, bytes_of(old_field)) ^
                                                    crc_extend(0, bytes_of(new_field)));
  const CrcValue seal =
      static_cast<CrcValue>(body_crc ^ crc_combine(difference, 0, length - kInfFieldsLength));
  return format_crc(seal) + new_field;
}

StampOutcome failed(StampProblem problem, int error = 0) {
  StampOutcome outcome;
  outcome.problem = problem;
  outcome.error = error;
  return outcome;
}

StampOutcome failed_read(StampProblem problem, const FileCrc& read) {
  StampOutcome outcome = failed(problem, read.error);
  outcome.read_problem = read.problem;
  return outcome;
}

class Stamp {
 public:
  explicit Stamp(const StampRequest& request)
      : request_(request), inf_name_(inf_name_for(request.data_name)) {}

  StampOutcome run() {
    if (request_.mode == StampMode::reseal) {
      // The data file is not read; the inf file must only not be it.
      if (const auto seen = request_.folder.stat(request_.data_name)) data_id_ = seen->id;
    } else {
      data_ = open_for_reading(
          {request_.folder, request_.data_name, request_.data_listed_regular, false, std::nullopt});
      if (data_.problem == OpenProblem::not_regular) {
        return failed(StampProblem::data_not_regular);
      }
      if (data_.problem != OpenProblem::none) {
        return failed(StampProblem::data_unreadable, data_.error);
      }
      data_id_ = data_.info.id;
    }
    // Another run may make the inf file between the look and the making: then it is there.
    for (int attempt = 0; attempt < 2; ++attempt) {
      bool missing = false;
      if (auto problem = lock_existing(missing)) return *problem;
      if (!missing) return existing();
      if (request_.mode == StampMode::reseal) return failed(StampProblem::no_inf_file);
      StampOutcome outcome = create();
      if (outcome.problem != StampProblem::inf_unwritable || outcome.error != EEXIST) {
        return outcome;
      }
    }
    return failed(StampProblem::inf_unwritable, EEXIST);
  }

 private:
  // Opens and locks the inf file that is there; missing when there is none. The problem when
  // there is one.
  std::optional<StampOutcome> lock_existing(bool& missing) {
    if (request_.inf_listed_missing && !tried_listing_) {
      tried_listing_ = true;
      missing = true;
      return std::nullopt;
    }
    OpenedFile inf = open_for_reading({request_.folder, inf_name_, request_.inf_listed_regular,
                                       false, std::nullopt, io::Links::own_only});
    switch (inf.problem) {
      case OpenProblem::none:
        break;
      case OpenProblem::cannot_open:
        if (inf.error == ENOENT) {
          missing = true;
          return std::nullopt;
        }
        if (inf.error == EPERM && is_link()) return failed(StampProblem::inf_foreign_link);
        return failed(StampProblem::inf_unreadable, inf.error);
      case OpenProblem::not_regular:
        return failed(StampProblem::inf_not_regular);
      case OpenProblem::locked:
        return failed(StampProblem::inf_locked);
    }
    if (data_id_ && inf.info.id == *data_id_) return failed(StampProblem::inf_is_data);
    const auto locked = lock_inf_file(*inf.file, io::LockKind::exclusive);
    if (!locked) {
      return failed(
          locked.error() == EWOULDBLOCK ? StampProblem::inf_locked : StampProblem::inf_unreadable,
          locked.error());
    }
    inf_ = std::move(*inf.file);
    inf_info_ = *locked;
    return std::nullopt;
  }

  bool is_link() const {
    const auto seen = request_.folder.stat(inf_name_, false);
    return seen && seen->kind == io::FileKind::symbolic_link;
  }

  // The data file's CRC. A CRC that is to be stamped is of content that stood still during the
  // whole read, under a file whose name still leads to it.
  std::optional<StampOutcome> read_data(bool to_be_stamped) {
    ReadOptions options;
    options.change_check = to_be_stamped ? ChangeCheck::strict : ChangeCheck::after_read;
    options.bytes_read = request_.bytes_read;
    options.waited_for_disk = request_.waited_for_disk;
    const FileCrc read = crc_of_file(*data_.file, data_.info, 0, options);
    if (!read.ok()) return failed_read(StampProblem::data_unreadable, read);
    if (to_be_stamped) {
      const auto now = request_.folder.stat(request_.data_name);
      if (!now || now->id != data_.info.id) return failed(StampProblem::data_replaced);
    }
    data_crc_ = read.crc;
    return std::nullopt;
  }

  // A new inf file, made whole and sealed before it appears under its name: a reader finds it
  // whole or not at all.
  StampOutcome create() {
    if (auto problem = read_data(!request_.dry_run)) return *problem;
    StampOutcome outcome = succeeded(StampResult::created);
    if (request_.dry_run) return outcome;
    const std::string text = sealed_new_inf(*data_crc_);
    auto made = request_.folder.create_whole(inf_name_, text);
    bool cut = false;
    if (!made && made.error() == EEXIST && is_link()) {
      // A link leads to where nothing is yet: the file is made there, if the link is the user's.
      made = request_.folder.open_file(inf_name_, io::Access::write, io::Blocking::never,
                                       io::Links::own_only);
      if (!made && made.error() == EPERM) return failed(StampProblem::inf_foreign_link);
      if (made) {
        if (auto locked = made->lock(io::LockKind::exclusive, kInfLockPatience); !locked) {
          return failed(locked.error() == EWOULDBLOCK ? StampProblem::inf_locked
                                                      : StampProblem::inf_unwritable,
                        locked.error());
        }
        cut = true;
        if (auto written = made->write_at(text, 0); !written) {
          return failed(StampProblem::inf_unwritable, written.error());
        }
      }
    }
    if (!made) return failed(StampProblem::inf_unwritable, made.error());
    std::uint64_t device = 0;
    if (request_.folder_device && !cut) {
      device = *request_.folder_device;
    } else if (const auto info = made->info()) {
      device = info->id.device;
    } else {
      return failed(StampProblem::inf_unwritable, info.error());
    }
    if (auto finished = finish(*made, cut ? text.size() : 0); !finished) {
      return failed(StampProblem::inf_unwritable, finished.error());
    }
    outcome.written = true;
    outcome.device = device;
    return outcome;
  }

  // The inf file is there, locked.
  StampOutcome existing() {
    const InfContent content = read_inf_content(*inf_, inf_info_, request_.waited_for_disk);
    if (!content.read.ok()) return failed_read(StampProblem::inf_unreadable, content.read);
    found_ = content;

    if (request_.mode == StampMode::reseal) {
      if (content.read.length >= kCrcFieldLength && content.seal &&
          *content.seal == content.body_crc) {
        return succeeded(StampResult::unchanged);
      }
      return rewrite(StampResult::resealed, format_crc(content.body_crc), false);
    }
    if (request_.mode == StampMode::create) return renew(StampResult::created);
    if (!content.well_formed()) {
      if (request_.force) return renew(StampResult::updated);
      StampOutcome outcome = succeeded(StampResult::malformed);
      outcome.inf_size = std::min<std::uint64_t>(content.read.length, kInfFieldsLength);
      return outcome;
    }

    // Read without the lease first: most files are unchanged, and nothing is written then.
    if (auto problem = read_data(false)) return *problem;
    if (*data_crc_ != *content.stored_data) {
      const bool modified_after = data_.info.modified_ns > inf_info_.modified_ns;
      if (!modified_after && !request_.force) {
        StampOutcome outcome = succeeded(StampResult::damaged);
        outcome.modified_after_stamp = false;
        return outcome;
      }
      if (!request_.dry_run) {
        // What is stamped is read again, from content that stands still.
        if (auto problem = read_data(true)) return *problem;
      }
      if (*data_crc_ != *content.stored_data) {
        StampOutcome outcome = rewrite(
            StampResult::updated,
            sealed_fields(content.body_crc, *content.stored_data, *data_crc_, content.read.length),
            false);
        outcome.modified_after_stamp = modified_after;
        return outcome;
      }
    }
    if (*content.seal == content.body_crc) return succeeded(StampResult::unchanged);
    if (!request_.force) return succeeded(StampResult::seal_mismatch);
    return rewrite(StampResult::updated, format_crc(content.body_crc), false);
  }

  // A new inf file's content over an existing one (-n, or a malformed one with --force).
  StampOutcome renew(StampResult result) {
    if (auto problem = read_data(!request_.dry_run)) return *problem;
    return rewrite(result, sealed_new_inf(*data_crc_), true);
  }

  // Writes text at the start of the locked inf file; with whole, the text is all it holds after.
  StampOutcome rewrite(StampResult result, const std::string& text, bool whole) {
    StampOutcome outcome = succeeded(result);
    if (request_.dry_run) return outcome;
    auto file = request_.folder.open_file(inf_name_, io::Access::update, io::Blocking::never,
                                          io::Links::own_only);
    if (!file) {
      return failed(
          file.error() == EPERM ? StampProblem::inf_foreign_link : StampProblem::inf_unwritable,
          file.error());
    }
    // The very file locked, whatever the name leads to since.
    const auto info = file->info();
    if (!info) return failed(StampProblem::inf_unwritable, info.error());
    if (info->id != inf_info_.id) return failed(StampProblem::inf_replaced);
    if (auto written = file->write_at(text, 0); !written) {
      return failed(StampProblem::inf_unwritable, written.error());
    }
    const std::uint64_t cut = whole && inf_info_.size > text.size() ? text.size() : 0;
    if (auto finished = finish(*file, cut); !finished) {
      return failed(StampProblem::inf_unwritable, finished.error());
    }
    outcome.written = true;
    outcome.device = info->id.device;
    return outcome;
  }

  // After what is written: the file cut to length bytes (unless 0), forced to the disk when asked,
  // and closed.
  io::Result<void> finish(io::File& file, std::uint64_t length) {
    if (length != 0) {
      if (auto resized = file.resize(length); !resized) return resized;
    }
    if (request_.sync_each) {
      if (auto synced = file.sync(); !synced) return synced;
    }
    return file.close();
  }

  StampOutcome succeeded(StampResult result) const {
    StampOutcome outcome;
    outcome.result = result;
    outcome.data_crc = data_crc_;
    if (found_) {
      outcome.inf_body_crc = found_->body_crc;
      outcome.seal = found_->seal;
      outcome.stamped_data_crc = found_->stored_data;
      if (!found_->well_formed()) {
        outcome.seal.reset();
        outcome.stamped_data_crc.reset();
      }
    }
    return outcome;
  }

  const StampRequest& request_;
  const std::string inf_name_;
  OpenedFile data_;
  std::optional<io::FileId> data_id_;
  std::optional<io::File> inf_;
  io::FileInfo inf_info_;
  std::optional<InfContent> found_;
  std::optional<CrcValue> data_crc_;
  bool tried_listing_ = false;
};

// Lomvik's modes: the data phase, then the inf file's, each operation opening the inf file anew,
// all of them under one lock.
class LomvikRun {
 public:
  explicit LomvikRun(const StampRequest& request) : request_(request) {}

  StampOutcome run() {
    const StampMode mode = request_.mode;
    const bool reads_data = mode != StampMode::lomvik_reseal && mode != StampMode::lomvik_view_seal;
    DataFileId data_file;
    std::optional<CrcValue> stamp;
    if (reads_data) {
      if (auto problem = read_data(data_file, stamp)) return *problem;
      if (mode == StampMode::lomvik_view_data) return viewed(stamp, std::nullopt);
    } else if (const auto seen = request_.folder.stat(request_.data_name)) {
      // The data file is not read; the inf file must still not be it.
      data_file = seen->id;
    }
    if (request_.inf_phase != nullptr) request_.inf_phase->store(true);

    // Runs on one inf file take turns from the stamp to the seal, so that each leaves it sealed. A
    // run that writes follows no other user's link: in a folder that others may write, one could
    // lead it to any file.
    const bool writing = mode != StampMode::lomvik_view_seal;
    InfTarget inf{inf_name_for(request_.data_name), data_file, std::nullopt,
                  writing ? io::Links::own_only : io::Links::follow, &request_.folder};
    const auto lock = lock_inf(inf, writing ? io::LockKind::exclusive : io::LockKind::shared,
                               mode == StampMode::lomvik_new);
    if (!lock) return failed(StampProblem::inf_unwritable);
    if (stamp) {
      const InfResult stamped = mode == StampMode::lomvik_new ? stamp_new_inf(inf, *stamp)
                                                              : stamp_existing_inf(inf, *stamp);
      if (stamped != InfResult::ok) return failed(StampProblem::inf_unwritable);
    }
    const InfCrc body = inf_body_crc(inf);
    if (body.result != InfResult::ok) return failed(StampProblem::inf_unreadable);
    if (!writing) return viewed(std::nullopt, body.crc);
    if (seal_inf(inf, body.crc) != InfResult::ok) return failed(StampProblem::inf_unwritable);
    StampOutcome outcome;
    outcome.result = mode == StampMode::lomvik_new      ? StampResult::created
                     : mode == StampMode::lomvik_reseal ? StampResult::resealed
                                                        : StampResult::updated;
    outcome.data_crc = stamp;
    outcome.written = true;
    return outcome;
  }

 private:
  // The CRC of every byte of the data file, which may be of any kind (a FIFO or a pipe is waited
  // for); a problem when it cannot be opened, cannot be read to its end, or changes while it is
  // read.
  std::optional<StampOutcome> read_data(DataFileId& data_file, std::optional<CrcValue>& crc) {
    auto file =
        request_.folder.open_file(request_.data_name, io::Access::read, io::Blocking::allowed);
    if (!file) return failed(StampProblem::data_unreadable, file.error());
    const auto info = file->info();
    if (!info) return failed(StampProblem::data_unreadable, info.error());
    ReadOptions options;
    // A CRC that is stamped, or shown to be stamped by hand, is of content that stood still.
    options.change_check = ChangeCheck::strict;
    options.bytes_read = request_.bytes_read;
    const FileCrc data = crc_of_file(*file, *info, 0, options);
    if (!data.ok()) return failed_read(StampProblem::data_unreadable, data);
    if (info->kind == io::FileKind::regular) {
      // A file renamed over the name, or the name removed, while the old file was read: its CRC
      // belongs to no file of that name any more. The file read is still open, so its id is not
      // yet free to be taken by another.
      const auto now = request_.folder.stat(request_.data_name);
      if (!now || now->id != info->id) return failed(StampProblem::data_replaced);
    }
    data_file = info->id;
    crc = data.crc;
    return std::nullopt;
  }

  static StampOutcome viewed(std::optional<CrcValue> data_crc, std::optional<CrcValue> body_crc) {
    StampOutcome outcome;
    outcome.result = StampResult::viewed;
    outcome.data_crc = data_crc;
    outcome.inf_body_crc = body_crc;
    return outcome;
  }

  const StampRequest& request_;
};

bool is_lomvik_mode(StampMode mode) {
  switch (mode) {
    case StampMode::update:
    case StampMode::create:
    case StampMode::reseal:
      return false;
    default:
      return true;
  }
}

}  // namespace

StampOutcome stamp_file(const StampRequest& request) {
  try {
    if (is_lomvik_mode(request.mode)) return LomvikRun(request).run();
    return Stamp(request).run();
  } catch (const std::bad_alloc&) {
    return failed(StampProblem::out_of_memory, ENOMEM);
  }
}

bool is_data_problem(StampProblem problem) {
  return problem == StampProblem::data_unreadable || problem == StampProblem::data_not_regular ||
         problem == StampProblem::data_replaced;
}

}  // namespace lomvik
