/*
 * Stamps data files, named on the command line or found by walking folders, and turns each result
 * into a Record. StampRun keeps the roots and opens the working folder; add_paths sends a named
 * file through add_file and a folder through a StampSearch visitor, and both queue WorkQueue tasks
 * that call run_stamp, which calls stamp_file and record_of. Alongside this, StampRun tracks one
 * folder per file system and the devices written to. A background thread syncs those file systems
 * every 20 ms, and make_durable stops it, syncs once more and returns the failures. durable_,
 * written_, failures_ and stopping_ are shared across threads under mutex_.
 */
#include "engine/stamp_engine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/pairing.h"
#include "engine/pattern.h"
#include "engine/reasons.h"
#include "inf/inf_layout.h"
#include "io/path.h"
#include "io/walk.h"

namespace lomvik {

namespace {

// These are the three results that write an inf file, and only they are marked as a dry run.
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
    case StampResult::viewed:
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
  // Data problems name the data file and inf problems name the inf file beside it; read problems
  // add "ended early", "changed", or the system's words.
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
    // Neither problem has words of its own, so both end in "out of memory" after the switch.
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
  // A dry run is noted only for results that would have written; a failure or an unchanged file
  // reads the same either way.
  record.dry_run = dry_run && writes(outcome.result);
  switch (outcome.result) {
    case StampResult::damaged:
      // The damaged and seal-mismatch reasons dereference these CRCs, so stamp_file must fill them
      // for those results.
      record.reason = "damaged: inf says " + format_crc(*outcome.stamped_data_crc) + ", file has " +
                      format_crc(*outcome.data_crc) + ", not modified since it was stamped";
      break;
    case StampResult::seal_mismatch:
      record.reason = "seal: inf says " + format_crc(*outcome.seal) + ", inf file has " +
                      format_crc(*outcome.inf_body_crc);
      break;
    case StampResult::malformed:
      record.reason = malformed_reason(escape_name(inf_name_for(shown)), outcome.inf_size);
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

// Whether an --exclude pattern matches a file: its name, or its path below the PATH.
bool excluded(const StampSettings& settings, std::string_view name, std::string_view below) {
  return std::any_of(
      settings.excludes.begin(), settings.excludes.end(), [&](const std::string& pattern) {
        const bool by_path = std::any_of(pattern.begin(), pattern.end(), io::is_separator);
        return shell_match(pattern, by_path ? below : name);
      });
}

// Where the path below a PATH begins in the names a search of it shows.
std::size_t below_start(std::string_view root) {
  // A separator is counted after a root that lacks one: "a/b" and "a/b/" both give 4, and "" gives
  // 0.
  return root.size() + (!root.empty() && !io::is_separator(root.back()) ? 1 : 0);
}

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
  // The visitor holds references to the run, settings, mentions and queue, so those must outlive
  // the walk; searched_before is its own copy.
  StampSearch(StampRun& run, const StampSettings& settings, const Mentions& mentions,
              std::vector<std::string> searched_before, WorkQueue& queue, std::size_t prefix_length,
              ProgressObserver* progress)
      : run_(run),
        settings_(settings),
        mentions_(mentions),
        searched_before_(std::move(searched_before)),
        queue_(queue),
        prefix_length_(prefix_length),
        progress_(progress) {}

  void visit(const io::WalkPlace& place, const io::FolderEntry& entry) override {
    // Folders are told apart by address. The first entry of each new folder closes the previous
    // batch and registers the folder for syncing.
    if (place.folder.get() != last_folder_) {
      // Each folder's work goes to the workers apart, so that they work in different folders.
      queue_.end_batch();
      last_folder_ = place.folder.get();
      run_.durable_through(std::string(place.path), place.folder, place.folder_id.device);
    }
    // Inf files are never stamped themselves; they are reached through their data file's name.
    if (entry.name.ends_with(kInfSuffix)) return;  // an inf file, or a file named ".inf"
    std::string shown(place.path);
    shown += entry.name;
    // prefix_length_ strips the root and its separator, so patterns see only the path below the
    // root.
    if (excluded(settings_, entry.name, std::string_view(shown).substr(prefix_length_))) return;
    // Met before: named as a PATH, or in a folder PATH given before, inside this one.
    if (mentions_.named_before(shown)) return;
    if (!searched_before_.empty() && Mentions::inside_any(shown, searched_before_)) return;
    // Only regular files are read: anything else is left alone.
    if (!is_regular_entry(place, entry)) return;
    const io::FolderEntry* inf = find_entry(place.entries, entry.name + std::string(kInfSuffix));
    StampRequest request{*place.folder, entry.name};
    // Sizes go to the observer only when it asks for them and the mode is not reseal, since each
    // size costs a look at the file.
    if (progress_ != nullptr && progress_->wants_sizes() && settings_.mode != StampMode::reseal) {
      if (const auto info = place.folder->stat(entry.name)) progress_->file_found(info->size);
    }
    request.mode = settings_.mode;
    request.force = settings_.force;
    request.dry_run = settings_.dry_run;
    request.sync_each = !io::kSyncsFileSystems;
    request.folder_device = place.folder_id.device;
    request.waited_for_disk = &run_.waited_for_disk();
    request.data_listed_regular = entry.kind == io::FileKind::regular;
    request.inf_listed_regular = inf != nullptr && inf->kind == io::FileKind::regular;
    request.inf_listed_missing = inf == nullptr;
    // The task holds the folder open for the request.
    queue_.add(WorkQueue::Task(
        [&run = run_, progress = progress_, folder = place.folder, request = std::move(request),
         shown = std::move(shown)] { return run_stamp(run, request, shown, progress); }));
  }

  void folder_failed(const std::string& path, io::FolderProblem problem, int error) override {
    // A failed folder enters the queue as a finished record rather than as a task; a moved folder
    // and a read error get different words.
    queue_.add(failed_record(path, problem == io::FolderProblem::moved
                                       ? "folder moved during the run"
                                       : "cannot read folder: " + error_text(error)));
  }

  static Record run_stamp(StampRun& run, const StampRequest& request, const std::string& shown,
                          ProgressObserver* progress) {
    try {
      // The request is copied so that the byte counter can be set for this call without touching
      // the shared request.
      StampRequest counted = request;
      // Declared before stamp_file, so file_finished is told on every exit, including the
      // out-of-memory path.
      const FileInProgress in_progress(progress, shown);
      if (progress != nullptr) counted.bytes_read = &progress->bytes_read();
      const StampOutcome outcome = stamp_file(counted);
      // Only a real write marks its device, and that mark is also what starts the background
      // flusher.
      if (outcome.written) run.written_on(outcome.device);
      return record_of(outcome, shown, request.dry_run);
    } catch (const std::bad_alloc&) {
      // A bad_alloc anywhere in the stamp ends here as a failure record.
      Record record;
      record.outcome = Outcome::failed;
      record.reason = "out of memory";
      // Copying the name may itself fail, so it is tried last, after the outcome and reason are
      // set.
      try {
        record.name = shown;
      } catch (const std::bad_alloc&) {
        // The line goes out without its name.
      }
      return record;
    }
  }

 private:
  StampRun& run_;
  const StampSettings& settings_;
  const Mentions& mentions_;
  std::vector<std::string> searched_before_;
  WorkQueue& queue_;
  std::size_t prefix_length_;
  ProgressObserver* progress_;
  // last_folder_ is only compared, never dereferenced; it starts null, so the first entry always
  // begins a batch.
  const io::Folder* last_folder_ = nullptr;
};

}  // namespace

StampRun::StampRun(StampSettings settings, const std::vector<std::string>& paths,
                   ProgressObserver* progress)
    : settings_(std::move(settings)), progress_(progress) {
  // Named files are opened from the working folder, opened now: a failure to store what the run
  // writes on its file system is told when that is made durable.
  if (auto working = io::Folder::open(".")) {
    working_ = std::make_shared<const io::Folder>(std::move(*working));
  } else {
    working_ = std::make_shared<const io::Folder>(io::Folder::working());
  }
  // The working folder's file system is registered under "." so that files named relative to it
  // get synced; a later folder on the same device takes over that name.
  if (const auto info = working_->info()) durable_through(".", working_, info->id.device);
  for (const std::string& path : paths) {
    const auto info = working_->stat(path);
    // Whether a root is a folder is decided once, here; a path that cannot be stat'ed is treated
    // as a named file.
    roots_.push_back({path, info && info->kind == io::FileKind::directory});
  }
}

StampRun::~StampRun() {
  {
    const std::lock_guard lock(mutex_);
    // stopping_ is set under the lock so the flusher's wait predicate cannot miss it; the join
    // then waits for the flusher's last flush.
    stopping_ = true;
  }
  stop_requested_.notify_all();
  if (flusher_.joinable()) flusher_.join();
}

void StampRun::written_on(std::uint64_t device) {
  const std::lock_guard lock(mutex_);
  if (std::find(written_.begin(), written_.end(), device) == written_.end()) {
    written_.push_back(device);
  }
  // The flusher starts once, lazily on the first write. It never starts after stopping has begun,
  // and only where whole file systems are synced.
  if (!flusher_.joinable() && !stopping_ && io::kSyncsFileSystems) {
    try {
      flusher_ = std::thread([this] { flush_in_background(); });
    } catch (const std::system_error&) {
      // No thread to be had: everything is forced out at the end.
    }
  }
}

void StampRun::flush_in_background() {
  using namespace std::chrono_literals;
  std::unique_lock lock(mutex_);
  // wait_for returns true once stopping_ is set, which ends the loop. Otherwise, every 20 ms the
  // lock is dropped around flush so that workers are not blocked during the sync.
  while (!stop_requested_.wait_for(lock, 20ms, [this] { return stopping_; })) {
    lock.unlock();
    flush();
    lock.lock();
  }
}

void StampRun::flush() {
  // Folders are copied out under the lock and synced after it is released, so a slow sync does not
  // hold the lock.
  std::vector<DurableFolder> folders;
  {
    const std::lock_guard lock(mutex_);
    for (const DurableFolder& durable : durable_) {
      if (std::find(written_.begin(), written_.end(), durable.device) != written_.end()) {
        folders.push_back(durable);
      }
    }
  }
  for (const DurableFolder& durable : folders) {
    // A failure is told once by the file system: it is kept until the run ends.
    if (auto synced = durable.folder->sync_file_system(); !synced) {
      const std::lock_guard lock(mutex_);
      const bool known = std::any_of(
          failures_.begin(), failures_.end(),
          [&](const DurabilityFailure& failure) { return failure.folder == durable.shown; });
      // One failure is kept per shown folder name, so a repeat failure on a later flush adds
      // nothing.
      if (!known) failures_.push_back({durable.shown, synced.error()});
    }
  }
}

void StampRun::durable_through(const std::string& shown, std::shared_ptr<const io::Folder> folder,
                               std::uint64_t device) {
  if (!io::kSyncsFileSystems) return;  // each file is forced on its own
  // Trailing separators are dropped below, but a lone one is kept: "/data/" becomes "/data", and
  // "/" stays "/".
  std::string name = shown;
  const std::lock_guard lock(mutex_);
  while (name.size() > 1 && io::is_separator(name.back())) name.pop_back();
  for (DurableFolder& known : durable_) {
    // Only the first folder met on each device is kept, so each file system is synced through
    // exactly one folder.
    if (known.device != device) continue;
    // A failure is told by the name of the first folder on that file system that the user gave,
    // rather than by the working folder's.
    if (known.shown == "." && known.folder == working_) known.shown = std::move(name);
    return;
  }
  durable_.push_back({std::move(name), std::move(folder), device});
}

void StampRun::add_paths(WorkQueue& queue, std::size_t open_folders) {
  for (const Root& root : roots_) {
    if (!root.is_folder) {
      add_file(root, queue);
      continue;
    }
    if (!mentions_.first_folder(root.path)) continue;
    auto folder = io::Folder::open(root.path);
    if (!folder) {
      // A folder root that cannot be opened yields one failure record, and the remaining roots go
      // on.
      queue.add(failed_record(root.path, "cannot read folder: " + error_text(folder.error())));
      continue;
    }
    // The search is given the folder roots named before that lie inside this one, so files under
    // them are not stamped twice.
    StampSearch search(*this, settings_, mentions_, mentions_.folders_inside(root.path), queue,
                       below_start(root.path), progress_);
    io::walk_tree(std::move(*folder), root.path, search, open_folders);
  }
}

void StampRun::add_file(const Root& root, WorkQueue& queue) {
  std::string data_name = root.path;
  // A named inf file stands for its data file, when that exists.
  const std::string_view last = std::string_view(data_name).substr(io::last_name_start(data_name));
  // A name made of NAME plus the inf suffix becomes NAME when NAME exists; otherwise the inf name
  // is kept and stamped as given.
  if (is_inf_name(last)) {
    std::string stands_for = data_name.substr(0, data_name.size() - kInfSuffix.size());
    if (working_->stat(stands_for)) data_name = std::move(stands_for);
  }
  // The file system of the folder that holds the name, when it is one not met before.
  const std::size_t folder_end = io::last_name_start(data_name);
  // A name with no folder part lies in the working folder, which the constructor already
  // registered. Otherwise, at most one new folder is opened per file system not yet known.
  if (folder_end > 0 && io::kSyncsFileSystems) {
    const std::string folder_name = data_name.substr(0, folder_end);
    const auto folder_info = working_->stat(folder_name);
    bool known = false;
    if (folder_info) {
      const std::lock_guard lock(mutex_);
      known = std::any_of(durable_.begin(), durable_.end(), [&](const DurableFolder& durable) {
        return durable.device == folder_info->id.device;
      });
    }
    if (folder_info && !known) {
      if (auto folder = io::Folder::open(folder_name)) {
        durable_through(folder_name, std::make_shared<const io::Folder>(std::move(*folder)),
                        folder_info->id.device);
      }
    }
  }
  // found_by_search tells Mentions whether a folder root's search stamps this file too, so the
  // file is stamped only once.
  if (!mentions_.first_named(data_name, found_by_search(data_name))) return;
  StampRequest request{*working_, data_name};
  request.mode = settings_.mode;
  request.force = settings_.force;
  request.dry_run = settings_.dry_run;
  request.sync_each = !io::kSyncsFileSystems;
  request.waited_for_disk = &waited_for_disk_;
  if (progress_ != nullptr && progress_->wants_sizes() && settings_.mode != StampMode::reseal) {
    if (const auto info = working_->stat(data_name)) progress_->file_found(info->size);
  }
  queue.add(WorkQueue::Task([this, request = std::move(request), shown = data_name] {
    return StampSearch::run_stamp(*this, request, shown, progress_);
  }));
}

bool StampRun::found_by_search(const std::string& data_name) const {
  if (!mentions_.inside_folder(data_name)) return false;
  // A search of a folder PATH before stamped it if it is a regular file, not an inf file, that
  // no pattern leaves alone.
  const std::string_view name = std::string_view(data_name).substr(io::last_name_start(data_name));
  if (name.ends_with(kInfSuffix)) return false;
  const auto info = working_->stat(data_name);
  if (!info || info->kind != io::FileKind::regular) return false;
  // The first folder root holding the file decides, judged by the file's path below that root;
  // when no root matches by key, the file counts as found.
  for (const Root& root : roots_) {
    if (!root.is_folder) continue;
    if (Mentions::inside_any(data_name, {Mentions::key(root.path)})) {
      const std::string_view below = std::string_view(data_name).substr(below_start(root.path));
      return !excluded(settings_, name, below);
    }
  }
  return true;
}

std::vector<DurabilityFailure> StampRun::make_durable() {
  {
    const std::lock_guard lock(mutex_);
    // Stopping and joining first makes the final flush run alone on this thread; failures_ is then
    // copied out under the lock.
    stopping_ = true;
  }
  stop_requested_.notify_all();
  if (flusher_.joinable()) flusher_.join();
  flush();
  const std::lock_guard lock(mutex_);
  return failures_;
}

}  // namespace lomvik
