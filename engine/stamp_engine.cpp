#include "engine/stamp_engine.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <string_view>
#include <utility>

#include "engine/pairing.h"
#include "engine/pattern.h"
#include "engine/reasons.h"
#include "inf/inf_layout.h"
#include "io/path.h"
#include "io/walk.h"

namespace lomvik {

namespace {

bool writes(StampResult result) {
  return result == StampResult::created || result == StampResult::updated ||
         result == StampResult::resealed;
}

Outcome outcome_of(StampResult result) {
  switch (result) {
    case StampResult::created:
      return Outcome::created;
    case StampResult::updated:
      return Outcome::updated;
    case StampResult::unchanged:
      return Outcome::unchanged;
    case StampResult::resealed:
      return Outcome::resealed;
    case StampResult::damaged:
      return Outcome::damaged;
    case StampResult::seal_mismatch:
      return Outcome::seal_mismatch;
    case StampResult::malformed:
      return Outcome::malformed;
    case StampResult::failed:
      return Outcome::failed;
  }
  return Outcome::failed;
}

// Why a file could not be stamped, after "FAILED".
std::string failure_reason(const StampOutcome& outcome, const std::string& shown) {
  const std::string data = escape_name(shown);
  const std::string inf = escape_name(inf_name_for(shown));
  switch (outcome.problem) {
    case StampProblem::data_unreadable:
      return "cannot read " + data + ": " + read_problem_text(outcome.read_problem, outcome.error);
    case StampProblem::data_not_regular:
      return "not a regular file";
    case StampProblem::data_replaced:
      return "cannot read " + data + ": it was replaced while it was read";
    case StampProblem::inf_unreadable:
      return "cannot read " + inf + ": " + read_problem_text(outcome.read_problem, outcome.error);
    case StampProblem::inf_not_regular:
      return inf + " is not a regular file";
    case StampProblem::inf_is_data:
      return inf + " is the data file";
    case StampProblem::inf_locked:
      return inf + " is locked by another process";
    case StampProblem::inf_foreign_link:
      return inf + " is a link that belongs to another user";
    case StampProblem::inf_unwritable:
      return "cannot write " + inf + ": " + error_text(outcome.error);
    case StampProblem::inf_replaced:
      return "cannot write " + inf + ": it was replaced while it was locked";
    case StampProblem::no_inf_file:
      return "no inf file";
    case StampProblem::out_of_memory:
    case StampProblem::none:
      break;
  }
  return "out of memory";
}

}  // namespace

Record record_of(const StampOutcome& outcome, const std::string& shown, bool dry_run) {
  Record record;
  record.name = shown;
  record.outcome = outcome_of(outcome.result);
  record.seal = outcome.seal;
  record.inf_body_crc = outcome.inf_body_crc;
  record.stamped_data_crc = outcome.stamped_data_crc;
  record.data_crc = outcome.data_crc;
  record.modified_after_stamp = outcome.modified_after_stamp;
  record.dry_run = dry_run && writes(outcome.result);
  switch (outcome.result) {
    case StampResult::damaged:
      record.reason = "damaged: inf says " + format_crc(*outcome.stamped_data_crc) + ", file has " +
                      format_crc(*outcome.data_crc) + ", not modified since it was stamped";
      break;
    case StampResult::seal_mismatch:
      record.reason = "seal: inf says " + format_crc(*outcome.seal) + ", inf file has " +
                      format_crc(*outcome.inf_body_crc);
      break;
    case StampResult::malformed:
      record.reason = "malformed " + escape_name(inf_name_for(shown)) +
                      (outcome.inf_size < kInfFieldsLength
                           ? ": shorter than 8 bytes"
                           : ": bytes 0-7 are not lowercase hexadecimal digits");
      break;
    case StampResult::failed:
      record.reason = failure_reason(outcome, shown);
      break;
    default:
      break;
  }
  return record;
}

namespace {

Record failed_record(std::string name, std::string reason) {
  Record record;
  record.name = std::move(name);
  record.outcome = Outcome::failed;
  record.reason = std::move(reason);
  return record;
}

// What a folder search finds: every regular data file, in name order.
class StampSearch final : public io::WalkVisitor {
 public:
  StampSearch(StampRun& run, const StampSettings& settings, WorkQueue& queue,
              std::size_t prefix_length, std::span<const std::uint64_t> durable_later,
              ProgressObserver* progress)
      : run_(run),
        settings_(settings),
        queue_(queue),
        prefix_length_(prefix_length),
        durable_later_(durable_later),
        progress_(progress) {}

  void visit(const io::WalkPlace& place, const io::FolderEntry& entry) override {
    if (entry.name.ends_with(kInfSuffix)) return;  // an inf file, or a file named ".inf"
    std::string shown(place.path);
    shown += entry.name;
    if (excluded(entry.name, std::string_view(shown).substr(prefix_length_))) return;
    // Only regular files are read: anything else is left alone.
    if (!is_regular_entry(place, entry)) return;
    const io::FolderEntry* inf = find_entry(place.entries, entry.name + std::string(kInfSuffix));
    StampRequest request{*place.folder, entry.name};
    request.mode = settings_.mode;
    request.force = settings_.force;
    request.dry_run = settings_.dry_run;
    request.durable_later = durable_later_;
    request.data_listed_regular = entry.kind == io::FileKind::regular;
    request.inf_listed_regular = inf != nullptr && inf->kind == io::FileKind::regular;
    request.inf_listed_missing = inf == nullptr;
    // The task holds the folder open for the request.
    queue_.add(WorkQueue::Task(
        [&run = run_, progress = progress_, folder = place.folder, request = std::move(request),
         shown = std::move(shown)] { return run_stamp(run, request, shown, progress); }));
  }

  void folder_failed(const std::string& path, io::FolderProblem problem, int error) override {
    queue_.add(failed_record(path, problem == io::FolderProblem::moved
                                       ? "folder moved during the run"
                                       : "cannot read folder: " + error_text(error)));
  }

  static Record run_stamp(StampRun& run, const StampRequest& request, const std::string& shown,
                          ProgressObserver* progress) {
    try {
      StampRequest counted = request;
      if (progress != nullptr) {
        progress->file_started(shown);
        counted.bytes_read = &progress->bytes_read();
      }
      const StampOutcome outcome = stamp_file(counted);
      if (outcome.written) run.written_on(outcome.device);
      return record_of(outcome, shown, request.dry_run);
    } catch (const std::bad_alloc&) {
      Record record;
      record.outcome = Outcome::failed;
      record.reason = "out of memory";
      try {
        record.name = shown;
      } catch (const std::bad_alloc&) {
        // The line goes out without its name.
      }
      return record;
    }
  }

 private:
  bool excluded(std::string_view name, std::string_view below) const {
    return std::any_of(
        settings_.excludes.begin(), settings_.excludes.end(), [&](const std::string& pattern) {
          const bool by_path = std::any_of(pattern.begin(), pattern.end(), io::is_separator);
          return shell_match(pattern, by_path ? below : name);
        });
  }

  StampRun& run_;
  const StampSettings& settings_;
  WorkQueue& queue_;
  std::size_t prefix_length_;
  std::span<const std::uint64_t> durable_later_;
  ProgressObserver* progress_;
};

}  // namespace

StampRun::StampRun(StampSettings settings, const std::vector<std::string>& paths,
                   ProgressObserver* progress)
    : settings_(std::move(settings)), progress_(progress) {
  // Named files are opened from the working folder; it, and every folder PATH, is opened now, so
  // that a failure to store what the run writes there is told when it is made durable.
  if (auto working = io::Folder::open(".")) {
    working_ = std::make_shared<const io::Folder>(std::move(*working));
  } else {
    working_ = std::make_shared<const io::Folder>(io::Folder::working());
  }
  if (const auto info = working_->info()) durable_later_.push_back(info->id.device);
  for (const std::string& path : paths) {
    Root root;
    root.path = path;
    const auto info = working_->stat(path);
    root.is_folder = info && info->kind == io::FileKind::directory;
    if (root.is_folder) {
      if (auto folder = io::Folder::open(path)) {
        root.folder = std::make_shared<const io::Folder>(std::move(*folder));
        if (const auto opened = root.folder->info()) {
          root.device = opened->id.device;
          durable_later_.push_back(root.device);
        }
      }
    }
    roots_.push_back(std::move(root));
  }
  if (!io::kSyncsFileSystems) durable_later_.clear();
}

void StampRun::written_on(std::uint64_t device) {
  const std::lock_guard lock(mutex_);
  if (std::find(written_.begin(), written_.end(), device) == written_.end()) {
    written_.push_back(device);
  }
}

void StampRun::add_paths(WorkQueue& queue, std::size_t open_folders) {
  for (const Root& root : roots_) {
    if (!root.is_folder) {
      add_file(root, queue);
      continue;
    }
    auto folder = io::Folder::open(root.path);
    if (!folder) {
      queue.add(failed_record(root.path, "cannot read folder: " + error_text(folder.error())));
      continue;
    }
    std::size_t prefix_length = root.path.size();
    if (!root.path.empty() && !io::is_separator(root.path.back())) ++prefix_length;
    StampSearch search(*this, settings_, queue, prefix_length, durable_later_, progress_);
    io::walk_tree(std::move(*folder), root.path, search, open_folders);
  }
}

void StampRun::add_file(const Root& root, WorkQueue& queue) {
  std::string data_name = root.path;
  // A named inf file stands for its data file, when that exists.
  const std::string_view last = std::string_view(data_name).substr(io::last_name_start(data_name));
  if (is_inf_name(last)) {
    std::string stands_for = data_name.substr(0, data_name.size() - kInfSuffix.size());
    if (working_->stat(stands_for)) data_name = std::move(stands_for);
  }
  StampRequest request{*working_, data_name};
  request.mode = settings_.mode;
  request.force = settings_.force;
  request.dry_run = settings_.dry_run;
  request.durable_later = durable_later_;
  queue.add(WorkQueue::Task([this, request = std::move(request), shown = data_name] {
    return StampSearch::run_stamp(*this, request, shown, progress_);
  }));
}

std::vector<DurabilityFailure> StampRun::make_durable() {
  std::vector<DurabilityFailure> failures;
  if (!io::kSyncsFileSystems) return failures;  // each file was forced on its own
  const auto made_durable = [&](const io::Folder& folder, const std::string& shown,
                                std::uint64_t device) {
    const auto it = std::find(written_.begin(), written_.end(), device);
    if (it == written_.end()) return;
    written_.erase(it);
    if (auto synced = folder.sync_file_system(); !synced) {
      failures.push_back({shown, synced.error()});
    }
  };
  for (const Root& root : roots_) {
    if (root.folder) made_durable(*root.folder, root.path, root.device);
  }
  if (const auto info = working_->info()) made_durable(*working_, ".", info->id.device);
  return failures;
}

}  // namespace lomvik
