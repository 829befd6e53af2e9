#include "inf/file_job.h"

#include <cerrno>
#include <new>
#include <optional>
#include <utility>

#include "inf/inf_file.h"
#include "inf/inf_layout.h"
#include "read/file_crc.h"
#include "read/open.h"

namespace lomvik {

namespace {

enum class Purpose { check, stamp };

FileOutcome failed(Outcome outcome, Subject subject, const Failure& failure) {
  FileOutcome result;
  result.outcome = outcome;
  result.subject = subject;
  result.problem = failure.problem;
  result.error = failure.error;
  return result;
}

FileOutcome unreadable(Subject subject, const Failure& failure) {
  return failed(Outcome::unreadable, subject, failure);
}

FileOutcome unwritable(const Failure& failure) {
  // The inf file could not be written, or was replaced while it was locked; a link that may not
  // be followed, or a lock that could not be had, keeps it from being reached at all.
  const bool written_to =
      failure.problem == Problem::cannot_write || failure.problem == Problem::replaced;
  return failed(written_to ? Outcome::unwritable : Outcome::unreadable, Subject::inf, failure);
}

bool is_missing(const Failure& failure) {
  return failure.problem == Problem::read_failed && failure.error == ENOENT;
}

class Job {
 public:
  Job(const FileJob& job, Purpose purpose, const StampOptions& options)
      : job_(job),
        purpose_(purpose),
        options_(options),
        writes_(purpose == Purpose::stamp && !options.dry_run),
        place_{job.folder, inf_name_for(job.data_name),
               writes_ ? io::Links::own_only : io::Links::follow, job.inf_listed_regular} {}

  FileOutcome run() {
    const bool reads_data = purpose_ == Purpose::check || options_.mode != StampMode::reseal;
    if (reads_data) {
      // Opened at once, so that an inf file that is the data file under another name is known
      // whatever its bytes (a file made to match itself proves nothing). A run that writes follows
      // no other user's link to its data file: it would tell that file's CRC to anyone.
      auto opened = open_for_reading({job_.folder, job_.data_name, job_.data_listed_regular,
                                      job_.block_device_allowed, std::nullopt,
                                      std::chrono::milliseconds(0), place_.links});
      if (!opened) return unreadable(Subject::data, opened.failure());
      data_ = std::move(*opened);
      data_id_ = data_->info.id;
    } else if (const auto seen = job_.folder.stat(job_.data_name)) {
      data_id_ = seen->id;  // not read, but the inf file must still not be it
    }
    // Another run may make the inf file between the look and the making: then it is there.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool listed_missing = job_.inf_listed_missing && attempt == 0;
      auto locked = listed_missing ? Fallible<LockedInf>(Failure{Problem::read_failed, ENOENT})
                                   : lock_inf(place_, lock_kind(), data_id_);
      const bool broken_link = !locked && locked.failure().problem == Problem::broken_link;
      if (locked) return existing(*locked);
      if (!is_missing(locked.failure()) && !(broken_link && purpose_ == Purpose::stamp)) {
        return unreadable(Subject::inf, locked.failure());
      }
      if (purpose_ == Purpose::check || options_.mode == StampMode::reseal) {
        return failed(Outcome::unstamped, Subject::inf, {Problem::none, 0});
      }
      FileOutcome made = create();
      if (made.problem != Problem::cannot_write || made.error != EEXIST) return made;
    }
    return unwritable({Problem::cannot_write, EEXIST});
  }

 private:
  io::LockKind lock_kind() const {
    return writes_ ? io::LockKind::exclusive : io::LockKind::shared;
  }

  // The data file's CRC. A CRC that is to be stamped is of content that stood still during the
  // whole read, under a file whose name still leads to it.
  std::optional<FileOutcome> read_data(bool to_be_stamped) {
    ReadOptions options;
    options.change_check = to_be_stamped ? ChangeCheck::strict : ChangeCheck::after_read;
    options.size_trust = SizeTrust::reported_size_only;
    options.bytes_read = data_crc_ ? nullptr : job_.bytes_read;
    options.waited_for_disk = job_.waited_for_disk;
    const auto read = crc_of_file(data_->file, data_->info, 0, options);
    if (!read) return unreadable(Subject::data, read.failure());
    if (to_be_stamped) {
      const auto now = job_.folder.stat(job_.data_name);
      if (!now || now->id != data_->info.id) {
        return unreadable(Subject::data, {Problem::replaced, 0});
      }
    }
    data_crc_ = read->crc;
    return std::nullopt;
  }

  FileOutcome succeeded(Outcome outcome) const {
    FileOutcome result;
    result.outcome = outcome;
    result.data_crc = data_crc_;
    if (found_ && found_->well_formed()) {
      result.seal = found_->seal;
      result.inf_body_crc = found_->body_crc;
      result.stamped_data_crc = found_->stored_data;
      if (data_crc_ && *data_crc_ != *found_->stored_data) {
        result.modified_after_stamp = modified_after_stamp();
      }
    }
    return result;
  }

  // Whether the data file was changed after its inf file. A stamp is always made later than its
  // data file at the file system's resolution (wait_until_later_than), so a data file whose time is
  // not earlier than its inf file's was changed after it, even within the same tick.
  bool modified_after_stamp() const { return data_->info.modified_ns >= locked_info_.modified_ns; }

  // A new inf file, made whole and sealed before it appears under its name.
  FileOutcome create() {
    if (auto problem = read_data(writes_)) return *problem;
    FileOutcome outcome = succeeded(Outcome::created);
    if (!writes_) return outcome;
    wait_until_later_than(data_->info.modified_ns);
    auto made = create_inf(place_, sealed_new_inf(*data_crc_), &through_link_);
    if (!made) return unwritable(made.failure());
    return finished(std::move(*made), outcome);
  }

  // The inf file is there, locked.
  FileOutcome existing(LockedInf& locked) {
    locked_info_ = locked.info;
    through_link_ = !job_.inf_listed_regular;
    auto content = read_inf_content(locked.file, locked.info, job_.waited_for_disk);
    if (!content) return unreadable(Subject::inf, content.failure());
    found_ = *content;
    if (purpose_ == Purpose::stamp && options_.mode == StampMode::create) {
      return renew(locked, Outcome::created);
    }
    if (!content->well_formed() && !(purpose_ == Purpose::stamp && options_.force)) {
      FileOutcome outcome = succeeded(Outcome::malformed);
      outcome.inf_size = std::min<std::uint64_t>(content->length, kInfFieldsLength);
      return outcome;
    }
    if (purpose_ == Purpose::stamp && options_.mode == StampMode::reseal) {
      if (content->well_formed() && content->sealed()) return succeeded(Outcome::unchanged);
      return rewrite(locked, Outcome::resealed, seal_of(*content), false, false);
    }
    if (!content->well_formed()) return renew(locked, Outcome::updated);  // forced

    // Read without the lease first: most files are unchanged, and nothing is written then.
    if (auto problem = read_data(false)) return *problem;
    const Outcome verdict = judge(*content);
    if (purpose_ == Purpose::check) return succeeded(verdict);
    switch (verdict) {
      case Outcome::ok:
        refresh_time(locked);
        return succeeded(Outcome::unchanged);
      case Outcome::stale:
        return update(locked);
      case Outcome::damaged:
        return options_.force ? update(locked) : succeeded(Outcome::damaged);
      case Outcome::seal_mismatch:
        if (!options_.force) return succeeded(Outcome::seal_mismatch);
        return rewrite(locked, Outcome::updated, seal_of(*content), false, false);
      default:
        return succeeded(verdict);
    }
  }

  Outcome judge(const InfContent& content) const {
    if (*data_crc_ != *content.stored_data) {
      return modified_after_stamp() ? Outcome::stale : Outcome::damaged;
    }
    return content.sealed() ? Outcome::ok : Outcome::seal_mismatch;
  }

  // The data file's new CRC stamped into the inf file, its tail kept.
  FileOutcome update(LockedInf& locked) {
    // What is stamped is read again, from content that stands still.
    if (writes_) {
      if (auto problem = read_data(true)) return *problem;
    }
    if (*data_crc_ == *found_->stored_data) {
      // Changed back meanwhile: the stamp is right as it is.
      if (found_->sealed()) return succeeded(Outcome::unchanged);
      return rewrite(locked, Outcome::updated, seal_of(*found_), false, false);
    }
    return rewrite(locked, Outcome::updated, sealed_fields(*found_, *data_crc_), false, true);
  }

  // A new inf file's content in place of the existing one (-n, or a malformed one with --force).
  FileOutcome renew(LockedInf& locked, Outcome outcome) {
    if (auto problem = read_data(writes_)) return *problem;
    return rewrite(locked, outcome, sealed_new_inf(*data_crc_), true, true);
  }

  // Writes text at the start of the locked inf file; with whole, the text is all it holds after.
  // A stamp of the data CRC is made later than the data file's last change (stamps_data).
  FileOutcome rewrite(LockedInf& locked, Outcome outcome, const std::string& text, bool whole,
                      bool stamps_data) {
    FileOutcome result = succeeded(outcome);
    if (!writes_) return result;
    if (stamps_data) wait_until_later_than(data_->info.modified_ns);
    auto file = rewrite_inf(place_, locked, text, whole);
    if (!file) return unwritable(file.failure());
    return finished(std::move(*file), result);
  }

  // An inf file as old as its data file or older, whose stamp is right: it is given a later time,
  // so that its time tells again whether its data file changes after it.
  void refresh_time(LockedInf& locked) const {
    if (!writes_ || data_->info.modified_ns < locked.info.modified_ns) return;
    wait_until_later_than(data_->info.modified_ns);
    (void)locked.file.mark_modified_now();
  }

  // After what was written: forced to the disk when asked, told to the observer, and closed.
  FileOutcome finished(io::File file, FileOutcome outcome) {
    if (job_.sync_each) {
      if (const auto synced = file.sync(); !synced) {
        return unwritable({Problem::cannot_write, synced.error()});
      }
    }
    if (job_.observer != nullptr) {
      // An inf file reached through a link may be on another file system than its folder.
      if (job_.folder_device && !through_link_) {
        job_.observer->written(file, *job_.folder_device);
      } else if (const auto info = file.info()) {
        job_.observer->written(file, info->id.device);
      }
    }
    if (const auto closed = file.close(); !closed) {
      return unwritable({Problem::cannot_write, closed.error()});
    }
    outcome.written = true;
    return outcome;
  }

  const FileJob& job_;
  const Purpose purpose_;
  const StampOptions options_;
  const bool writes_;
  const InfPlace place_;
  std::optional<OpenedFile> data_;
  std::optional<io::FileId> data_id_;
  io::FileInfo locked_info_;
  std::optional<InfContent> found_;
  std::optional<CrcValue> data_crc_;
  // Whether the inf file may have been reached through a link: all but one that a listing named a
  // regular file, or that was made under its own name.
  bool through_link_ = true;
};

FileOutcome run_job(const FileJob& job, Purpose purpose, const StampOptions& options) {
  try {
    return Job(job, purpose, options).run();
  } catch (const std::bad_alloc&) {
    return unreadable(Subject::data, {Problem::out_of_memory, ENOMEM});
  }
}

}  // namespace

FileOutcome check_job(const FileJob& job) { return run_job(job, Purpose::check, {}); }

FileOutcome stamp_job(const FileJob& job, const StampOptions& options) {
  return run_job(job, Purpose::stamp, options);
}

}  // namespace lomvik
