#include "engine/check_engine.h"

#include <cerrno>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "engine/pairing.h"
#include "engine/reasons.h"
#include "inf/inf_check.h"
#include "inf/inf_file.h"
#include "io/path.h"
#include "io/walk.h"

namespace lomvik {

namespace {

// One data file against its inf file, and the line that tells how it went.
struct CheckJob {
  std::shared_ptr<const io::Folder> folder;
  std::string data_name;  // in folder
  std::string shown;      // the data file's name as the user sees it
  bool inf_listed_regular = false;
  bool data_listed_regular = false;
  bool named = false;  // given on the command line, not found by a search
  bool ignore_missing = false;
  std::atomic<bool>* waited_for_disk = nullptr;
  ProgressObserver* progress = nullptr;

  Record operator()() const {
    try {
      CheckTarget target{*folder, data_name, inf_listed_regular, data_listed_regular, named};
      target.waited_for_disk = waited_for_disk;
      const FileInProgress in_progress(progress, shown);
      if (progress != nullptr) target.bytes_read = &progress->bytes_read();
      return check_record_of(check_file(target), shown, named, ignore_missing);
    } catch (const std::bad_alloc&) {
      Record result;
      result.outcome = Outcome::unreadable;
      result.reason = "out of memory";
      try {
        result.name = shown;
      } catch (const std::bad_alloc&) {
        // The line goes out without its name.
      }
      return result;
    }
  }

  static Record no_data_file(const std::string& data_shown, bool ignore_missing) {
    Record result;
    result.name = inf_name_for(data_shown);
    result.outcome = Outcome::unreadable;
    result.reason = "no data file " + escape_name(data_shown);
    result.skipped = ignore_missing;
    return result;
  }
};

Record failed(std::string name, Outcome outcome, std::string reason) {
  Record result;
  result.name = std::move(name);
  result.outcome = outcome;
  result.reason = std::move(reason);
  return result;
}

// What a folder search finds: every inf file with its data file, in name order.
class Search final : public io::WalkVisitor {
 public:
  Search(WorkQueue& queue, const CheckSettings& settings, const Mentions& mentions,
         std::vector<std::string> searched_before, ProgressObserver* progress)
      : queue_(queue),
        settings_(settings),
        mentions_(mentions),
        searched_before_(std::move(searched_before)),
        progress_(progress) {}

  void visit(const io::WalkPlace& place, const io::FolderEntry& entry) override {
    if (place.folder.get() != last_folder_) {
      // Each folder's work goes to the workers apart, so that they work in different folders.
      queue_.end_batch();
      last_folder_ = place.folder.get();
    }
    std::string shown(place.path);
    shown += entry.name;
    // A folder PATH given before, inside this one, was searched already.
    if (!searched_before_.empty() && Mentions::inside_any(shown, searched_before_)) return;
    if (is_inf_name(entry.name)) {
      inf_entry(place, entry, std::move(shown));
      return;
    }
    if (entry.name.ends_with(kInfSuffix)) return;  // ".inf" alone: no data file's inf file
    const io::FolderEntry* inf = find_entry(place.entries, entry.name + std::string(kInfSuffix));
    if (inf != nullptr && inf->kind == io::FileKind::directory) {
      // The search walks the folder, and the file beside it has no inf file it could use.
      std::string reason = escape_name(inf_name_for(shown)) + " is not a regular file";
      queue_.add(failed(std::move(shown), Outcome::unreadable, std::move(reason)));
    } else if (inf == nullptr && settings_.unstamped && !mentions_.named_before(shown) &&
               is_regular_entry(place, entry)) {
      queue_.add(failed(std::move(shown), Outcome::unstamped, "no inf file"));
    }
  }

  void folder_failed(const std::string& path, io::FolderProblem problem, int error) override {
    queue_.add(failed(path, Outcome::unreadable,
                      problem == io::FolderProblem::moved
                          ? "folder moved during the check"
                          : "cannot read folder: " + error_text(error)));
  }

 private:
  void inf_entry(const io::WalkPlace& place, const io::FolderEntry& entry, std::string inf_shown) {
    // The inf file itself: a regular file, or a link to one.
    if (auto unusable = unusable_inf_entry(place, entry)) {
      queue_.add(failed(std::move(inf_shown), Outcome::unreadable, std::move(*unusable)));
      return;
    }

    CheckJob job;
    job.data_name = entry.name.substr(0, entry.name.size() - kInfSuffix.size());
    job.shown = inf_shown.substr(0, inf_shown.size() - kInfSuffix.size());
    if (mentions_.named_before(job.shown)) return;
    const io::FolderEntry* data = find_entry(place.entries, job.data_name);
    if (data == nullptr) {
      if (!settings_.ignore_missing) queue_.add(CheckJob::no_data_file(job.shown, false));
      return;
    }
    if (data->kind != io::FileKind::regular && data->kind != io::FileKind::symbolic_link) {
      queue_.add(failed(std::move(job.shown), Outcome::unreadable, "not a regular file"));
      return;
    }
    job.folder = place.folder;
    job.progress = progress_;
    tell_size(*place.folder, job.data_name);
    job.ignore_missing = settings_.ignore_missing;
    job.waited_for_disk = settings_.waited_for_disk;
    job.inf_listed_regular = entry.kind == io::FileKind::regular;
    job.data_listed_regular = data->kind == io::FileKind::regular;
    queue_.add(WorkQueue::Task(std::move(job)));
  }

  // For a progress display: how much the check will read.
  void tell_size(const io::Folder& folder, const std::string& data_name) const {
    if (progress_ == nullptr || !progress_->wants_sizes()) return;
    if (const auto info = folder.stat(data_name)) progress_->file_found(info->size);
  }

  WorkQueue& queue_;
  const CheckSettings& settings_;
  const Mentions& mentions_;
  std::vector<std::string> searched_before_;
  ProgressObserver* progress_;
  const io::Folder* last_folder_ = nullptr;
};

}  // namespace

Record check_record_of(const InfCheck& check, const std::string& shown, bool named,
                       bool ignore_missing) {
  Record result;
  result.name = shown;
  const std::string inf_shown = escape_name(inf_name_for(shown));
  if (check.problem == CheckProblem::none || check.problem == CheckProblem::data_unreadable ||
      check.problem == CheckProblem::data_not_regular) {
    result.seal = check.stored_seal;
    result.inf_body_crc = check.body_crc;
    result.stamped_data_crc = check.stored_data;
  }
  switch (check.problem) {
    case CheckProblem::inf_unreadable:
      if (check.read_problem == FileCrcProblem::read_failed && check.error == ENOENT) {
        result.outcome = Outcome::unstamped;
        result.reason = "no inf file";
        return result;
      }
      result.outcome = Outcome::unreadable;
      result.reason =
          "cannot read " + inf_shown + ": " + read_problem_text(check.read_problem, check.error);
      return result;
    case CheckProblem::inf_not_regular:
      result.outcome = Outcome::unreadable;
      result.reason = inf_shown + " is not a regular file";
      return result;
    case CheckProblem::inf_malformed:
      result.outcome = Outcome::malformed;
      result.reason = malformed_reason(inf_shown, check.inf_size);
      return result;
    case CheckProblem::data_unreadable:
      result.outcome = Outcome::unreadable;
      if (!named && check.read_problem == FileCrcProblem::read_failed && check.error == ENOENT) {
        // A search found the inf file, and its data file is a broken link.
        return CheckJob::no_data_file(shown, ignore_missing);
      }
      result.reason = "cannot read " + escape_name(shown) + ": " +
                      read_problem_text(check.read_problem, check.error);
      return result;
    case CheckProblem::data_not_regular:
      result.outcome = Outcome::unreadable;
      result.reason = "not a regular file";
      return result;
    case CheckProblem::inf_is_data:
      result.outcome = Outcome::unreadable;
      result.reason = inf_shown + " is the data file";
      return result;
    case CheckProblem::inf_locked:
      result.outcome = Outcome::unreadable;
      result.reason = inf_shown + " is locked by another process";
      return result;
    case CheckProblem::none:
      break;
  }
  result.data_crc = check.data_crc;
  if (check.passed()) return result;
  result.outcome = Outcome::mismatch;
  if (!check.seal_matches()) {
    result.reason = "seal: inf says " + format_crc(check.stored_seal) + ", inf file has " +
                    format_crc(check.body_crc);
  }
  if (!check.data_matches()) {
    if (!result.reason.empty()) result.reason += "; ";
    // A data file changed after its inf file is most likely a new image not yet stamped; one
    // that was not is damage.
    result.modified_after_stamp = check.modified_after_stamp();
    result.reason += "data crc: inf says " + format_crc(check.stored_data) + ", file has " +
                     format_crc(check.data_crc) +
                     (check.modified_after_stamp() ? ", modified after it was stamped"
                                                   : ", not modified since it was stamped");
  }
  return result;
}

void add_check_path(const std::string& path, const CheckSettings& settings, Mentions& mentions,
                    WorkQueue& queue, const std::shared_ptr<const io::Folder>& working,
                    std::size_t open_folders, ProgressObserver* progress) {
  const auto info = working->stat(path);
  if (info && info->kind == io::FileKind::directory) {
    if (!mentions.first_folder(path)) return;
    auto folder = io::Folder::open(path);
    if (!folder) {
      queue.add(
          failed(path, Outcome::unreadable, "cannot read folder: " + error_text(folder.error())));
      return;
    }
    Search search(queue, settings, mentions, mentions.folders_inside(path), progress);
    io::walk_tree(std::move(*folder), path, search, open_folders);
    return;
  }
  if (!info && info.error() == ENOENT && !working->stat(path, false)) {
    // Nothing of that name, not even a broken link: a data file the user expected.
    if (mentions.first_named(path, false)) {
      queue.add(failed(path, Outcome::unreadable,
                       "cannot read " + escape_name(path) + ": " + error_text(ENOENT)));
    }
    return;
  }
  CheckJob job;
  job.folder = working;
  job.data_name = path;
  job.named = true;
  job.progress = progress;
  // A named inf file stands for its data file, when that exists.
  const std::size_t name_start = io::last_name_start(path);
  if (is_inf_name(std::string_view(path).substr(name_start))) {
    const std::string data_name = path.substr(0, path.size() - kInfSuffix.size());
    if (working->stat(data_name)) {
      job.data_name = data_name;
    } else if (info && settings.ignore_missing) {
      return;  // an inf file whose data file is missing
    }
  }
  job.shown = job.data_name;
  // A search of a folder PATH before checked it if its inf file is there.
  const bool searched =
      mentions.inside_folder(job.data_name) && working->stat(inf_name_for(job.data_name));
  if (!mentions.first_named(job.data_name, searched)) return;
  job.ignore_missing = settings.ignore_missing;
  job.waited_for_disk = settings.waited_for_disk;
  if (progress != nullptr && progress->wants_sizes()) {
    if (const auto data = working->stat(job.data_name)) progress->file_found(data->size);
  }
  queue.add(WorkQueue::Task(std::move(job)));
}

}  // namespace lomvik
