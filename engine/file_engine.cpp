#include "engine/file_engine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "engine/device_turns.h"
#include "inf/inf_file.h"
#include "read/file_crc.h"
#include "read/open.h"
#include "vocabulary/inf_layout.h"

namespace lomvik {

namespace {

// The one place where a failure becomes an outcome: the inf file could not be written, or was
// replaced while it was locked (unwritable); anything else kept the file from being read or
// reached at all (unreadable).
FileOutcome failed(Subject subject, const Failure& failure) {
  FileOutcome result;
  const bool written_to =
      failure.problem == Problem::cannot_write || failure.problem == Problem::replaced;
  result.outcome =
      subject == Subject::inf && written_to ? Outcome::unwritable : Outcome::unreadable;
  result.subject = subject;
  result.problem = failure.problem;
  result.error = failure.error;
  return result;
}

bool is_missing(const Failure& failure) {
  return failure.problem == Problem::read_failed && failure.error == ENOENT;
}

// Lomvik's own modes write whatever they find, from a data file of any kind read first.
bool writes_whatever_is_found(StampMode mode) {
  switch (mode) {
    case StampMode::stamp_in_place:
    case StampMode::stamp_new:
    case StampMode::seal_only:
    case StampMode::show_data_crc:
    case StampMode::show_seal:
      return true;
    default:
      return false;
  }
}

// What one call does to one data file: checked, or stamped in a mode.
struct Action {
  bool check = false;
  StampOptions stamp{};

  bool reads_data() const {
    if (check) return true;
    return stamp.mode != StampMode::reseal && stamp.mode != StampMode::seal_only &&
           stamp.mode != StampMode::show_seal;
  }
  // Whether the inf file is written, or would be in a dry run: such a run follows only the user's
  // own links, and reads what it stamps from content that stands still.
  bool stamps() const {
    return !check && stamp.mode != StampMode::show_data_crc && stamp.mode != StampMode::show_seal;
  }
  bool creates_when_missing() const {
    return !check && (stamp.mode == StampMode::update || stamp.mode == StampMode::create ||
                      stamp.mode == StampMode::stamp_new);
  }
  bool lomvik_mode() const { return !check && writes_whatever_is_found(stamp.mode); }
};

class PerFileWork {
 public:
  PerFileWork(const FileTarget& target, const RunHooks& hooks, const Action& action)
      : target_(target),
        hooks_(hooks),
        action_(action),
        writes_(action.stamps() && !action.stamp.dry_run),
        place_{target.folder, inf_name_for(target.data_name),
               action.stamps() ? io::Links::own_only : io::Links::follow,
               target.inf_listed_regular} {}

  FileOutcome run() {
    if (action_.reads_data()) {
      // Opened at once, so that an inf file that is the data file under another name is known
      // whatever its bytes (a file made to match itself proves nothing). A run that stamps follows
      // no other user's link to its data file: it would tell that file's CRC to anyone.
      if (auto opened = open_data(); !opened) return failed(Subject::data, opened.failure());
      if (action_.lomvik_mode()) {
        // The data file first, to its end, and only then the inf file.
        if (auto read = read_data(true); !read) return failed(Subject::data, read.failure());
        if (action_.stamp.mode == StampMode::show_data_crc) return succeeded(Outcome::viewed);
      }
    } else if (const auto seen = target_.folder.stat(target_.data_name)) {
      data_id_ = seen->id;  // not read, but the inf file must still not be it
    }
    subject_ = Subject::inf;
    // Runs on one inf file take turns, so that each leaves it whole and sealed. Another run may
    // make the inf file between the look and the making: then it is there.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool listed_missing = target_.inf_listed_missing && attempt == 0;
      auto locked = listed_missing ? Result<LockedInf>(Failure{Problem::read_failed, ENOENT})
                                   : lock_inf(place_, lock_kind(), data_id_);
      if (locked) return existing(*locked);
      const Failure& failure = locked.failure();
      // A link to where nothing is yet is a missing inf file to a stamp (one that creates makes it
      // there, if the link is the user's own); to a check, a link that leads nowhere.
      const bool missing =
          is_missing(failure) || (failure.problem == Problem::broken_link && !action_.check);
      if (!missing) return failed(Subject::inf, failure);
      if (action_.check || action_.stamp.mode == StampMode::reseal) {
        return failed_as(Outcome::unstamped, Subject::inf);
      }
      if (!action_.creates_when_missing()) return failed(Subject::inf, failure);
      FileOutcome made = create();
      if (made.problem != Problem::cannot_write || made.error != EEXIST) return made;
    }
    return failed(Subject::inf, {Problem::cannot_write, EEXIST});
  }

  Subject subject() const { return subject_; }

 private:
  // A stamp takes the lock that keeps every other run out, its dry run too: it waits as the real
  // run would, and finds what the real run would find once it has its turn.
  io::LockKind lock_kind() const {
    return action_.stamps() ? io::LockKind::exclusive : io::LockKind::shared;
  }

  Result<void> open_data() {
    // Lomvik reads a data file of any kind the user names, waiting for a pipe's writer; the
    // folder programs read only regular files (and a named block device for a check), and only
    // as far as the size they report, so that a planted link to a pseudo file or a FIFO is
    // neither waited for nor read without end.
    const bool any_kind = action_.lomvik_mode();
    auto opened = open_for_reading({target_.folder, target_.data_name, target_.data_listed_regular,
                                    target_.block_device_allowed, std::nullopt,
                                    std::chrono::milliseconds(0), place_.links, any_kind});
    if (!opened) return opened.failure();
    data_ = std::move(*opened);
    data_id_ = data_->info.id;
    if (hooks_.data_info != nullptr) *hooks_.data_info = data_->info;
    return {};
  }

  // The data file's CRC, read at most once more than needed: a CRC that is to be stamped is of
  // content that stood still during the whole read, under a name that still leads to it.
  Result<void> read_data(bool to_be_stamped) {
    if (data_crc_ && (read_strictly_ || !to_be_stamped)) return {};
    if (hooks_.limited != nullptr && hooks_.limited->grant && !to_be_stamped &&
        data_->info.kind == io::FileKind::regular) {
      return read_granted();
    }
    ReadOptions options;
    options.change_check = to_be_stamped ? ChangeCheck::strict : ChangeCheck::after_read;
    options.size_trust = action_.lomvik_mode() ? SizeTrust::by_kind : SizeTrust::reported_size_only;
    options.bytes_read = data_crc_ ? nullptr : hooks_.bytes_read;
    options.waited_for_disk = hooks_.waited_for_disk;
    const std::unique_ptr<DiskTurn> turn =
        hooks_.device_turns != nullptr ? hooks_.device_turns->turn_for(data_->file, data_->info)
                                       : nullptr;
    options.disk_turn = turn.get();
    if (hooks_.cancelled) {
      options.cancelled = &hooks_.cancelled;
    } else if (!action_.check && action_.stamp.cancelled) {
      options.cancelled = &action_.stamp.cancelled;
    }
    const auto read = crc_of_file(data_->file, data_->info, 0, options);
    if (!read) return read.failure();
    if (to_be_stamped && data_->info.kind == io::FileKind::regular) {
      // A file renamed over the name, or the name removed, while the old file was read: its CRC
      // belongs to no file of that name any more. The file read is still open, so its id is not
      // yet free to be taken by another.
      const auto now = target_.folder.stat(target_.data_name);
      if (!now || now->id != data_->info.id) return Failure{Problem::replaced, 0};
    }
    data_crc_ = read->crc;
    read_strictly_ = to_be_stamped;
    return {};
  }

  bool unchanged_since(const RememberedFile& before) const {
    const io::FileInfo& info = data_->info;
    return same_identity(before, info.id.device, info.id.index, info.size, info.modified_ns,
                         info.changed_ns);
  }

  // Whether a limited run reads the data file: unless it was read whole in this cycle and passed,
  // and neither it nor its inf file's fields changed since.
  bool due() const {
    const RememberedFile* before = hooks_.limited->remembered;
    if (before == nullptr || before->cycle < hooks_.limited->cycle || before->failing_since != 0 ||
        before->resume_offset != 0 || !unchanged_since(*before)) {
      return true;
    }
    return before->seal != found_->seal || before->data_crc != found_->stored_data;
  }

  // A read that the budget may cut short, on from where an earlier run's stopped when the file is
  // unchanged since.
  Result<void> read_granted() {
    LimitedCheck& limited = *hooks_.limited;
    ResumePoint from;
    if (limited.remembered != nullptr && limited.remembered->resume_offset != 0 &&
        unchanged_since(*limited.remembered)) {
      from = {limited.remembered->resume_offset, limited.remembered->resume_crc};
    }
    ReadOptions options;
    options.bytes_read = hooks_.bytes_read;
    options.waited_for_disk = hooks_.waited_for_disk;
    if (hooks_.cancelled) options.cancelled = &hooks_.cancelled;
    const RememberedFile* before = limited.remembered;
    const bool fresh = before == nullptr || before->cycle == 0 || !unchanged_since(*before);
    const std::function<bool(std::uint64_t)> grant = [&limited, fresh](std::uint64_t length) {
      return limited.grant(length, fresh);
    };
    const auto read =
        crc_of_file_granted(data_->file, data_->info, from.offset, from.crc, grant, options);
    if (!read) return read.failure();
    if (!read->whole) {
      limited.cut_short = ResumePoint{read->end, read->crc};
      return Failure{Problem::cancelled, 0};
    }
    data_crc_ = read->crc;
    read_strictly_ = false;
    return {};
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

  FileOutcome failed_as(Outcome outcome, Subject subject) const {
    FileOutcome result = succeeded(outcome);
    result.subject = subject;
    return result;
  }

  // Whether the data file was changed after its inf file. A stamp is always made later than its
  // data file at the file system's resolution (wait_for_data_time), so a data file whose time is
  // not earlier than its inf file's was changed after it, even within the same tick.
  bool modified_after_stamp() const { return data_->info.modified_ns >= locked_info_.modified_ns; }

  // A stamp is made later than its data file's last change, so that its time tells whether the
  // data file changed after it; one dated ahead of the clock is given a later time once written
  // (finished).
  void wait_for_data_time() {
    if (data_ && data_->info.kind == io::FileKind::regular) {
      wait_until_later_than(data_->info.modified_ns);
      dated_ = true;
    }
  }

  // A new inf file, made whole and sealed before it appears under its name.
  FileOutcome create() {
    if (auto read = read_data(action_.stamps()); !read) {
      return failed(Subject::data, read.failure());
    }
    const FileOutcome outcome = succeeded(Outcome::created);
    if (!writes_) {
      // A dry run stops here, where the system would refuse the write.
      if (auto could = could_create_inf(place_); !could)
        return failed(Subject::inf, could.failure());
      return outcome;
    }
    wait_for_data_time();
    auto made = create_inf(place_, sealed_new_inf(*data_crc_), &through_link_);
    if (!made) return failed(Subject::inf, made.failure());
    return finished(std::move(*made), outcome);
  }

  // The inf file is there, locked.
  FileOutcome existing(LockedInf& locked) {
    locked_info_ = locked.info;
    through_link_ = !target_.inf_listed_regular;
    auto content = read_inf_content(locked.file, locked.info, hooks_.waited_for_disk);
    if (!content) return failed(Subject::inf, content.failure());
    found_ = *content;
    if (action_.lomvik_mode()) return write_whatever_is_found(locked);
    if (!action_.check && action_.stamp.mode == StampMode::create) {
      return renew(locked, Outcome::created);
    }
    const bool forced = !action_.check && action_.stamp.force;
    if (!content->well_formed() && !forced) {
      FileOutcome outcome = succeeded(Outcome::malformed);
      outcome.inf_size = std::min<std::uint64_t>(content->length, kInfFieldsLength);
      return outcome;
    }
    if (!action_.check && action_.stamp.mode == StampMode::reseal) {
      if (content->well_formed() && content->sealed()) return succeeded(Outcome::unchanged);
      return rewrite(locked, Outcome::resealed, seal_of(*content), false, false);
    }
    if (!content->well_formed()) return renew(locked, Outcome::updated);  // forced

    if (action_.check && hooks_.limited != nullptr && hooks_.limited->skip_verified && !due()) {
      hooks_.limited->skipped = true;
      return succeeded(Outcome::ok);
    }
    // Read without the lease first: most files are unchanged, and nothing is written then.
    if (auto read = read_data(false); !read) return failed(Subject::data, read.failure());
    const Outcome verdict = judge(*content);
    if (action_.check) return succeeded(verdict);
    switch (verdict) {
      case Outcome::ok:
        return refresh_time(locked);
      case Outcome::stale:
        return update(locked);
      case Outcome::damaged:
        return forced ? update(locked) : succeeded(Outcome::damaged);
      case Outcome::seal_mismatch:
        if (!forced) return succeeded(Outcome::seal_mismatch);
        return rewrite(locked, Outcome::updated, seal_of(*content), false, false);
      default:
        return succeeded(verdict);
    }
  }

  // Lomvik's modes: the stamp and the seal go in with one write (or, where the file must shrink or
  // has other names, as one new file in its place), whatever the inf file held; the inf file is
  // never left stamped but unsealed.
  FileOutcome write_whatever_is_found(LockedInf& locked) {
    switch (action_.stamp.mode) {
      case StampMode::show_seal: {
        FileOutcome outcome = succeeded(Outcome::viewed);
        outcome.inf_body_crc = found_->body_crc;
        return outcome;
      }
      case StampMode::stamp_new:
        return rewrite(locked, Outcome::created, sealed_new_inf(*data_crc_), true, true);
      case StampMode::stamp_in_place:
        return rewrite(locked, Outcome::updated, sealed_fields(*found_, *data_crc_), false, true);
      default:
        return rewrite(locked, Outcome::resealed, seal_of(*found_), false, false);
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
    if (auto read = read_data(true); !read) return failed(Subject::data, read.failure());
    if (*data_crc_ == *found_->stored_data) {
      // Changed back meanwhile: the stamp is right as it is.
      if (found_->sealed()) return succeeded(Outcome::unchanged);
      return rewrite(locked, Outcome::updated, seal_of(*found_), false, false);
    }
    return rewrite(locked, Outcome::updated, sealed_fields(*found_, *data_crc_), false, true);
  }

  // A new inf file's content in place of the existing one (-n, or a malformed one with --force).
  FileOutcome renew(LockedInf& locked, Outcome outcome) {
    if (auto read = read_data(true); !read) return failed(Subject::data, read.failure());
    return rewrite(locked, outcome, sealed_new_inf(*data_crc_), true, true);
  }

  // Writes text at the start of the locked inf file; with whole, text is all it holds after. A
  // stamp of the data CRC is made later than the data file's last change (stamps_data). A dry run
  // stops here.
  FileOutcome rewrite(LockedInf& locked, Outcome outcome, const std::string& text, bool whole,
                      bool stamps_data) {
    FileOutcome result = succeeded(outcome);
    if (!writes_) {
      if (auto could = could_rewrite_inf(place_, locked, text.size(), whole); !could) {
        return failed(Subject::inf, could.failure());
      }
      return result;
    }
    if (stamps_data) wait_for_data_time();
    auto written = rewrite_inf(place_, locked, text, whole);
    if (!written) return failed(Subject::inf, written.failure());
    result.ownership_kept = written->ownership_kept;
    return finished(std::move(written->file), result);
  }

  // A right stamp. An inf file as old as its data file or older is given a later time, so that
  // its time tells again whether its data file changes after it. One with other names (a snapshot
  // made with hard links) is not touched: a new file with the same bytes takes its place, and is
  // reported as written.
  FileOutcome refresh_time(LockedInf& locked) {
    if (data_->info.modified_ns < locked.info.modified_ns) return succeeded(Outcome::unchanged);
    if (locked.info.links > 1) {
      const std::string fields(found_->head.begin(), found_->head.end());
      return rewrite(locked, Outcome::updated, fields, false, true);
    }
    if (writes_) {
      wait_for_data_time();
      (void)locked.file.mark_modified_now();
      keep_later_than(locked.file, data_->info.modified_ns);
    }
    return succeeded(Outcome::unchanged);
  }

  // After what was written: forced to the disk when asked, told to the observer, and closed.
  FileOutcome finished(io::File file, FileOutcome outcome) const {
    if (dated_) keep_later_than(file, data_->info.modified_ns);
    if (hooks_.sync_each) {
      if (const auto synced = file.sync(); !synced) {
        return failed(Subject::inf, {Problem::cannot_write, synced.error()});
      }
    }
    if (hooks_.observer != nullptr) {
      // An inf file reached through a link may be on another file system than its folder.
      if (target_.folder_device && !through_link_) {
        hooks_.observer->written(file, *target_.folder_device);
      } else if (const auto info = file.info()) {
        hooks_.observer->written(file, info->id.device);
      }
    }
    if (const auto closed = file.close(); !closed) {
      return failed(Subject::inf, {Problem::cannot_write, closed.error()});
    }
    outcome.written = true;
    return outcome;
  }

  const FileTarget& target_;
  const RunHooks& hooks_;
  const Action action_;
  // Whether the inf file is written: a stamp that is not a dry run.
  const bool writes_;
  const InfPlace place_;
  Subject subject_ = Subject::data;  // what a failure from here on is about
  std::optional<OpenedFile> data_;
  std::optional<io::FileId> data_id_;
  io::FileInfo locked_info_;
  std::optional<InfContent> found_;
  std::optional<CrcValue> data_crc_;
  bool read_strictly_ = false;  // data_crc_ is of content that stood still
  bool dated_ = false;          // what is written is a stamp, later than its data file
  // Whether the inf file may have been reached through a link: all but one that a listing named a
  // regular file, or that was made under its own name.
  bool through_link_ = true;
};

// The one out-of-memory path: the file the work was at is the file the failure is about.
FileOutcome work_on(const FileTarget& target, const RunHooks& hooks, const Action& action) {
  std::optional<PerFileWork> work;
  try {
    work.emplace(target, hooks, action);
    return work->run();
  } catch (const std::bad_alloc&) {
    return failed(work ? work->subject() : Subject::data, {Problem::out_of_memory, ENOMEM});
  }
}

}  // namespace

FileOutcome check_target(const FileTarget& target, const RunHooks& hooks) {
  return work_on(target, hooks, {true, {}});
}

FileOutcome stamp_target(const FileTarget& target, const StampOptions& options,
                         const RunHooks& hooks) {
  return work_on(target, hooks, {false, options});
}

}  // namespace lomvik
