#include "inf/stamp_and_seal.h"

#include <cerrno>
#include <new>
#include <optional>

#include "inf/inf_file.h"
#include "inf/inf_layout.h"
#include "read/file_crc.h"

namespace lomvik {

namespace {

FileOutcome failed(Subject subject, const Failure& failure) {
  FileOutcome result;
  result.outcome = subject == Subject::inf && (failure.problem == Problem::cannot_write ||
                                               failure.problem == Problem::replaced)
                       ? Outcome::unwritable
                       : Outcome::unreadable;
  result.subject = subject;
  result.problem = failure.problem;
  result.error = failure.error;
  return result;
}

class Run {
 public:
  Run(const io::Folder& folder, const std::string& data_name, StampMode mode)
      : folder_(folder),
        data_name_(data_name),
        mode_(mode),
        writes_(mode != StampMode::show_data_crc && mode != StampMode::show_seal),
        place_{folder, inf_name_for(data_name), writes_ ? io::Links::own_only : io::Links::follow} {
  }

  FileOutcome run() {
    if (mode_ == StampMode::seal_only || mode_ == StampMode::show_seal) {
      // The data file is not read; the inf file must still not be it.
      if (const auto seen = folder_.stat(data_name_)) data_id_ = seen->id;
    } else {
      if (auto problem = read_data()) return *problem;
      if (mode_ == StampMode::show_data_crc) return done(Outcome::viewed);
    }
    in_inf_phase_ = true;
    // Runs on one inf file take turns, so that each leaves it whole and sealed.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto locked =
          lock_inf(place_, writes_ ? io::LockKind::exclusive : io::LockKind::shared, data_id_);
      if (locked) return existing(*locked);
      const Failure& failure = locked.failure();
      const bool missing = (failure.problem == Problem::read_failed && failure.error == ENOENT) ||
                           failure.problem == Problem::broken_link;
      if (!missing || mode_ != StampMode::stamp_new) return failed(Subject::inf, failure);
      wait_for_data_time();
      auto made = create_inf(place_, sealed_new_inf(*data_crc_));
      if (made) return closed(std::move(*made), Outcome::created);
      if (made.failure().problem != Problem::cannot_write || made.failure().error != EEXIST) {
        return failed(Subject::inf, made.failure());
      }
    }
    return failed(Subject::inf, {Problem::cannot_write, EEXIST});
  }

  bool in_inf_phase() const { return in_inf_phase_; }

 private:
  // The CRC of every byte of the data file, which may be of any kind (a FIFO or a pipe is waited
  // for). A CRC that is stamped, or shown to be stamped by hand, is of content that stood still.
  std::optional<FileOutcome> read_data() {
    auto file =
        folder_.open_file(data_name_, io::Access::read, io::Blocking::allowed, place_.links);
    if (!file) {
      const auto seen = folder_.stat(data_name_, false);
      const bool foreign =
          file.error() == EPERM && writes_ && seen && seen->kind == io::FileKind::symbolic_link;
      return failed(Subject::data, {foreign ? Problem::foreign_link : Problem::read_failed,
                                    foreign ? 0 : file.error()});
    }
    const auto info = file->info();
    if (!info) return failed(Subject::data, {Problem::read_failed, info.error()});
    ReadOptions options;
    options.change_check = ChangeCheck::strict;
    const auto data = crc_of_file(*file, *info, 0, options);
    if (!data) return failed(Subject::data, data.failure());
    if (info->kind == io::FileKind::regular) {
      // A file renamed over the name, or the name removed, while the old file was read: its CRC
      // belongs to no file of that name any more. The file read is still open, so its id is not
      // yet free to be taken by another.
      const auto now = folder_.stat(data_name_);
      if (!now || now->id != info->id) return failed(Subject::data, {Problem::replaced, 0});
      data_modified_ns_ = info->modified_ns;
    }
    data_id_ = info->id;
    data_crc_ = data->crc;
    return std::nullopt;
  }

  FileOutcome existing(LockedInf& locked) {
    const auto content = read_inf_content(locked.file, locked.info);
    if (!content) return failed(Subject::inf, content.failure());
    if (mode_ == StampMode::show_seal) {
      FileOutcome outcome = done(Outcome::viewed);
      outcome.inf_body_crc = content->body_crc;
      return outcome;
    }
    // The stamp and the seal go in with one write (or, where the file must shrink or has other
    // names, as one new file in its place): the inf file is never left stamped but unsealed.
    std::string text;
    bool whole = false;
    Outcome outcome = Outcome::updated;
    switch (mode_) {
      case StampMode::stamp_new:
        text = sealed_new_inf(*data_crc_);
        whole = true;
        outcome = Outcome::created;
        break;
      case StampMode::stamp_in_place:
        text = sealed_fields(*content, *data_crc_);
        break;
      default:
        text = seal_of(*content);
        outcome = Outcome::resealed;
        break;
    }
    if (data_crc_) wait_for_data_time();
    auto written = rewrite_inf(place_, locked, text, whole);
    if (!written) return failed(Subject::inf, written.failure());
    return closed(std::move(*written), outcome);
  }

  // A stamp is made later than its data file's last change, so that its time tells whether the
  // data file changed after it.
  void wait_for_data_time() const {
    if (data_modified_ns_) wait_until_later_than(*data_modified_ns_);
  }

  FileOutcome closed(io::File file, Outcome outcome) const {
    if (const auto result = file.close(); !result) {
      return failed(Subject::inf, {Problem::cannot_write, result.error()});
    }
    FileOutcome done_outcome = done(outcome);
    done_outcome.written = true;
    return done_outcome;
  }

  FileOutcome done(Outcome outcome) const {
    FileOutcome result;
    result.outcome = outcome;
    result.data_crc = data_crc_;
    return result;
  }

  const io::Folder& folder_;
  const std::string& data_name_;
  const StampMode mode_;
  const bool writes_;
  const InfPlace place_;
  std::optional<io::FileId> data_id_;
  std::optional<CrcValue> data_crc_;
  std::optional<std::int64_t> data_modified_ns_;
  bool in_inf_phase_ = false;
};

}  // namespace

FileOutcome stamp_and_seal(const io::Folder& folder, const std::string& data_name, StampMode mode) {
  std::optional<Run> run;
  try {
    run.emplace(folder, data_name, mode);
    return run->run();
  } catch (const std::bad_alloc&) {
    return failed(run && run->in_inf_phase() ? Subject::inf : Subject::data,
                  {Problem::out_of_memory, ENOMEM});
  }
}

}  // namespace lomvik
