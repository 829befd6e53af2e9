#include "engine/folder_engine.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "engine/census.h"
#include "engine/device_turns.h"
#include "engine/file_engine.h"
#include "engine/path_search.h"
#include "engine/work_queue.h"

namespace lomvik {

namespace {

// How the descriptors this process may hold are shared: the folders a walk keeps open, the work
// waiting in the queue (each piece may hold its folder open), and the folders whose findings a
// census holds for the work.
struct DescriptorBudget {
  std::size_t open_folders;
  std::size_t queued_work;
  std::size_t census_folders;
};

DescriptorBudget descriptor_budget(unsigned workers, bool census) {
  // Kept for what the process holds besides the run's files: the standard streams, a folder's
  // listing, the files that make written stamps durable.
  constexpr std::size_t kKeptAside = 8;
  constexpr std::size_t kPerWorker = 2;  // a data file and its inf file
  constexpr std::size_t kFewestSpare = 4;
  // A walk deeper than this reopens the folders far above when it returns to them; more would
  // save little.
  constexpr std::size_t kMostOpenFolders = 32;
  constexpr std::size_t kMostQueuedWork = 512;  // enough to keep every worker busy
  // Folders a census runs ahead of the work; beyond them it waits for the work.
  constexpr std::size_t kMostCensusFolders = 1024;
  const std::size_t reserved = kKeptAside + kPerWorker * std::size_t{workers};
  const std::size_t limit = io::open_file_limit();
  const std::size_t spare = limit > reserved + kFewestSpare ? limit - reserved : kFewestSpare;
  // Beside the folders it may keep open, a walk holds its root and the descriptor it lists a
  // folder through.
  constexpr std::size_t kWalkBeside = 2;
  // A quarter of what is spare goes to the folders a walk keeps open, a quarter (at most) to a
  // census, and the rest to the queue.
  const std::size_t quarter = spare / 4;
  const std::size_t folders =
      std::clamp<std::size_t>(quarter, io::kLeastOpenFolders, kMostOpenFolders);
  const std::size_t census_folders =
      census ? std::clamp<std::size_t>(quarter, 1, kMostCensusFolders) : 0;
  const std::size_t taken = folders + census_folders + kWalkBeside;
  return {folders, std::clamp<std::size_t>(spare - std::min(spare, taken), 1, kMostQueuedWork),
          census_folders};
}

// The most findings a census holds for the work: at some 150 to 250 bytes each (engine/census.h),
// at most about 30 MiB.
constexpr std::size_t kMostCensusFindings = std::size_t{1} << 17;

// Tells the run's durability of an inf file that one job wrote.
class WrittenFolder final : public WriteObserver {
 public:
  WrittenFolder(Durability& durability, std::string_view shown)
      : durability_(durability), shown_(shown) {}
  void written(const io::File& inf, std::uint64_t device) override {
    durability_.written(inf, device, shown_);
  }

 private:
  Durability& durability_;
  std::string_view shown_;
};

// A run of the folder engine: the search of the PATHs (on a census's thread when the progress
// wants a total early, or else on this one) feeds the work queue, whose records are handed on.
class FolderRun final : private FindingSink {
 public:
  FolderRun(const EngineSettings& settings, const RecordSink& sink, ProgressObserver* progress)
      : settings_(settings),
        sink_(sink),
        progress_(progress),
        limited_(settings.state != nullptr && (settings.max_bytes || settings.max_duration)),
        bytes_left_(settings.max_bytes.value_or(0)),
        fresh_bytes_left_((settings.max_bytes.value_or(0) + 1) / 2) {
    if (settings_.state != nullptr) {
      std::error_code error;
      working_folder_ = std::filesystem::current_path(error);
      working_folder_string_ = working_folder_.lexically_normal().string();
      while (working_folder_string_.size() > 1 && working_folder_string_.back() == '/') {
        working_folder_string_.pop_back();
      }
#ifdef LOMVIK_HAS_STATE
      cycle_ = settings_.state->cycle();
      // Half the bytes are kept for the rotation only while it has files to read.
      if (settings_.state->due_in_rotation() == 0) fresh_bytes_left_ = bytes_left_.load();
#endif
    }
    if (settings_.max_duration) {
      deadline_ = std::chrono::steady_clock::now() + *settings_.max_duration;
    }
  }

  RunSummary run_paths(const std::vector<std::string>& paths) {
    ExaminedPath first;
    if (!paths.empty()) first = examine_path(io::Folder::working(), paths.front());
    // One named file is done at once; anything more is shared among the workers.
    const bool one_file = paths.size() <= 1 && !first.is_folder();
    const unsigned most = settings_.most_workers != 0
                              ? std::min(settings_.most_workers, kMostWorkersAllowed)
                              : kMostReadingWorkers;
    const unsigned workers = one_file ? 0 : std::min(default_workers(), most);
    const bool census_wanted = progress_ != nullptr && progress_->wants_sizes();
    const DescriptorBudget budget = descriptor_budget(one_file ? 0 : most, census_wanted);
    WorkQueue queue(workers, budget.queued_work,
                    [this](const Record& record) { hand_on_record(record); });
    queue_ = &queue;
    queue.report_to(progress_);
    queue.grow_when(waited_for_disk_, most);
    std::optional<Census> census;
    if (census_wanted) {
      try {
        census.emplace(settings_, *progress_,
                       Census::Limits{kMostCensusFindings, budget.census_folders},
                       budget.open_folders);
        census->start(paths, first);
      } catch (const std::system_error&) {
        // No thread to be had: the search runs here, and tells the sizes as it goes and the total
        // at its end.
        census.reset();
      }
    }
    if (census) {
      while (auto finding = census->next()) {
        if (stopped() || interrupted()) break;
        take_finding(std::move(*finding));
      }
      census.reset();
    } else {
      PathSearch search(settings_, *this, budget.open_folders);
      search.search(paths, std::move(first));
      if (progress_ != nullptr) progress_->set_total(queue.added());
    }
    queue.finish();
    queue_ = nullptr;
#ifdef LOMVIK_HAS_STATE
    // A search cut short did not look everywhere: what it did not find may still be there.
    const bool searched_all = !stopped() && !interrupted();
    if (settings_.state != nullptr && searched_all) report_missing(paths);
#endif
    // What was written before a stop is made durable too: the summary's durable is never claimed
    // for what was not.
    if (settings_.job == Job::stamp) summary_.durability = durability_.finish();
#ifdef LOMVIK_HAS_STATE
    if (settings_.state != nullptr) {
      summary_.remembered = settings_.state->remembered();
      summary_.state_failure = settings_.state->finish(searched_all);
      if (!summary_.state_failure) summary_.cycle = settings_.state->cycle_summary();
    }
#endif
    summary_.limit_reached = limit_reached_.load();
    summary_.interrupted = interrupted();
    // Complete: not stopped, interrupted or cut short by a limit.
    if (stopped() || summary_.interrupted || summary_.limit_reached) summary_.complete = false;
    // Without a state, what a run checked is what it handed on.
    if (settings_.state == nullptr) summary_.verified = summary_.files;
    return summary_;
  }

 private:
  // Whether the run was asked to end early: by its stop flag, or its cancel.
  bool stopped() const {
    return (settings_.stop != nullptr && settings_.stop->load(std::memory_order_relaxed)) ||
           (settings_.cancelled && settings_.cancelled());
  }

  // A finding of the search on this thread, when no census runs.
  bool take(Finding finding) override {
    // An interrupted run searches no further either.
    if (stopped() || interrupted()) return false;
    if (std::holds_alternative<JobPlace>(finding) && progress_ != nullptr &&
        progress_->wants_sizes() && job_reads_data(settings_)) {
      tell_size_found(*progress_, std::get<JobPlace>(finding));
    }
    take_finding(std::move(finding));
    return true;
  }

  void take_finding(Finding&& finding) {
    if (!std::holds_alternative<FolderEnd>(finding)) ++summary_.expected;
    if (Record* record = std::get_if<Record>(&finding)) {
      queue_->add(std::move(*record));
    } else if (JobPlace* place = std::get_if<JobPlace>(&finding)) {
      // What the state holds of the file is looked up here, on the one thread that uses it.
      std::string path;
      std::optional<RememberedFile> remembered;
#ifdef LOMVIK_HAS_STATE
      if (settings_.state != nullptr) {
        path = absolute_path(place->shown);
        remembered = settings_.state->find(path);
      }
#endif
      // The task holds the folder open for the work.
      queue_->add(WorkQueue::Task(
          [this, place = std::move(*place), path = std::move(path),
           remembered = std::move(remembered)] { return do_job(place, path, remembered); }));
    } else {
      queue_->end_batch();
    }
  }

  // The job on one data file, on a worker's thread.
  Record do_job(const JobPlace& place, const std::string& state_path,
                const std::optional<RememberedFile>& remembered) {
    Record record;
    if (stopped()) {
      // Queued before the stop: not begun, nothing written, and not handed on.
      record.outcome.problem = Problem::cancelled;
      return record;
    }
    if (settings_.state != nullptr) {
      record.state_path = state_path;
      record.remembered = remembered;
      if (!may_begin()) {
        record.name = place.shown;
        record.not_started = true;
        return record;
      }
    }
    try {
      const FileInProgress in_progress(progress_, place.shown);
      FileTarget target{*place.folder, place.name};
      target.data_listed_regular = place.data_listed_regular;
      target.inf_listed_regular = place.inf_listed_regular;
      target.inf_listed_missing = place.inf_listed_missing;
      target.block_device_allowed = place.named && settings_.job == Job::check;
      target.folder_device = place.folder_device;
      WrittenFolder written(durability_, place.shown);
      RunHooks hooks;
      hooks.sync_each = !io::kSyncsFileSystems;
      hooks.bytes_read = progress_ != nullptr ? &progress_->bytes_read() : nullptr;
      hooks.waited_for_disk = &waited_for_disk_;
      hooks.device_turns = &device_turns_;
      hooks.observer = &written;
      io::FileInfo data_info;
      LimitedCheck limited;
      if (settings_.state != nullptr) {
        data_info.kind = io::FileKind::other;
        hooks.data_info = &data_info;
        limited.remembered = remembered ? &*remembered : nullptr;
        limited.cycle = cycle_;
        limited.skip_verified = limited_;
        if (limited_) {
          limited.grant = [this](std::uint64_t length, bool fresh) { return grant(length, fresh); };
        }
        hooks.limited = &limited;
      }
      // A stopped run reads no file to its end.
      if (settings_.stop != nullptr || settings_.cancelled || settings_.interrupt != nullptr) {
        hooks.cancelled = [this] { return stopped() || interrupted(); };
      }
      record.outcome = settings_.job == Job::check ? check_target(target, hooks)
                                                   : stamp_target(target, settings_.stamp, hooks);
      record.dry_run = marked_dry_run(settings_.stamp.dry_run, record.outcome.outcome);
      record.name = place.shown;
      if (hooks.data_info != nullptr && data_info.kind == io::FileKind::regular) {
        record.data_info = data_info;
      }
      record.skipped = limited.skipped;
      record.cut_short = limited.cut_short;
    } catch (const std::bad_alloc&) {
      record.outcome.outcome = Outcome::unreadable;
      record.outcome.problem = Problem::out_of_memory;
      try {
        record.name = place.shown;
      } catch (const std::bad_alloc&) {
        // The line goes out without its name.
      }
    }
    return record;
  }

  // Whether the run was interrupted (a signal, in the programs).
  bool interrupted() const {
    return settings_.interrupt != nullptr && settings_.interrupt->load(std::memory_order_relaxed);
  }

  // Whether another read may begin: not once the run was interrupted, nor past a limit.
  bool may_begin() {
    if (interrupted()) return false;
    if (!limited_) return true;
    const bool past = (settings_.max_duration && std::chrono::steady_clock::now() >= deadline_) ||
                      (settings_.max_bytes && bytes_left_.load(std::memory_order_relaxed) == 0);
    if (past) limit_reached_.store(true, std::memory_order_relaxed);
    return !past;
  }

  // Takes length bytes from budget, if anything is left of it (the last block taken may go past
  // it).
  static bool take_from(std::atomic<std::uint64_t>& budget, std::uint64_t length) {
    std::uint64_t left = budget.load(std::memory_order_relaxed);
    do {
      if (left == 0) return false;
    } while (!budget.compare_exchange_weak(left, left > length ? left - length : 0,
                                           std::memory_order_relaxed));
    return true;
  }

  // Grants a block of length bytes to a read, within the limits (the last block granted may go
  // past the byte limit). A file new to the rotation (fresh: never read whole, or changed since)
  // gets at most half of the bytes, so that new files cannot starve the rotation.
  bool grant(std::uint64_t length, bool fresh) {
    if (!may_begin()) return false;
    if (!settings_.max_bytes) return true;
    if (fresh && fresh_bytes_left_.load(std::memory_order_relaxed) == 0) {
      limit_reached_.store(true, std::memory_order_relaxed);
      return false;
    }
    if (!take_from(bytes_left_, length)) {
      limit_reached_.store(true, std::memory_order_relaxed);
      return false;
    }
    if (fresh) take_from(fresh_bytes_left_, length);
    return true;
  }

  // Whether the work on a data file was left undone in a run with a state: then nothing is
  // reported of it, and the state keeps where a read cut short stopped.
  bool undone(const Record& record) const {
    return record.not_started || record.skipped || record.cut_short ||
           (interrupted() && record.outcome.problem == Problem::cancelled);
  }

  void hand_on_record(const Record& record) {
    if (stopped()) {
      // Past a stop nothing is handed on. A file whose inf file was being written when the stop
      // came was written all the same: the summary counts it, and its durability is seen to.
      if (record.outcome.written) summary_.add(record.outcome.outcome);
      return;
    }
    if (settings_.state != nullptr && undone(record)) {
      remember_undone(record);
      return;
    }
    summary_.add(record.outcome.outcome);
    // Read whole: a data CRC is only ever given for every byte of the file.
    if (record.outcome.data_crc && record.data_info) ++summary_.verified;
    std::optional<std::int64_t> first_found;
    if (settings_.state != nullptr) first_found = remember(record);
    if (first_found) {
      Record shown = record;
      shown.first_found = first_found;
      sink_(shown);
      return;
    }
    sink_(record);
  }

  // The data file's absolute path, by which the state knows it.
  std::string absolute_path(const std::string& name) const {
    // Most names a search finds are plain (no "." or ".." in them, no doubled separator), after a
    // "./" at their start: joined at once.
    std::string_view rest = name;
    while (rest.starts_with("./")) rest.remove_prefix(2);
    const bool plain = !rest.empty() && rest != "." && rest != ".." && !rest.starts_with("../") &&
                       !rest.ends_with("/.") && !rest.ends_with("/..") &&
                       rest.find("//") == std::string_view::npos &&
                       rest.find("/./") == std::string_view::npos &&
                       rest.find("/../") == std::string_view::npos;
    if (plain && rest.front() == '/') return std::string(rest);
    if (plain && working_folder_string_.size() > 1) {
      std::string path;
      path.reserve(working_folder_string_.size() + 1 + rest.size());
      path.append(working_folder_string_).append(1, '/').append(rest);
      return path;
    }
    return (working_folder_ / std::filesystem::path(name)).lexically_normal().string();
  }

  // The data files the state remembers under the PATHs that the run did not find: reported
  // missing, or forgotten.
  void report_missing(const std::vector<std::string>& paths) {
#ifdef LOMVIK_HAS_STATE
    std::vector<std::string> roots;
    constexpr std::string_view kInf = ".inf";
    for (const std::string& path : paths) {
      roots.push_back(absolute_path(path));
      if (path.ends_with(kInf)) {
        roots.push_back(absolute_path(path.substr(0, path.size() - kInf.size())));
      }
    }
    const auto under_a_root = [&roots](const std::string& path) {
      return std::any_of(roots.begin(), roots.end(), [&path](const std::string& root) {
        return path == root || (path.starts_with(root) && path.size() > root.size() &&
                                (root.ends_with('/') || path[root.size()] == '/'));
      });
    };
    std::vector<std::string> gone;
    settings_.state->missing([&](const std::string& path, std::int64_t) {
      if (under_a_root(path)) gone.push_back(path);
    });
    for (const std::string& path : gone) {
      if (settings_.forget_missing) {
        settings_.state->forget(path);
        ++summary_.forgotten;
        continue;
      }
      Record record;
      record.name = path;
      record.outcome.outcome = Outcome::unreadable;
      record.outcome.problem = Problem::read_failed;
      record.outcome.error = ENOENT;
      summary_.add(record.outcome.outcome);
      sink_(record);
    }
#else
    (void)paths;
#endif
  }

  // The outcome of a word the state keeps (outcome_word); unreadable for one it does not know.
  static Outcome outcome_of_word(std::string_view word) {
    for (std::size_t i = 0; i < kOutcomeCount; ++i) {
      if (outcome_word(static_cast<Outcome>(i)) == word) return static_cast<Outcome>(i);
    }
    return Outcome::unreadable;
  }

  // Tells the state of a data file whose work was left undone. A failure it remembers is
  // reported again from its memory, and counted.
  void remember_undone(const Record& record) {
    if (record.remembered) ++summary_.remembered_found;
    if (record.remembered && record.remembered->failing_since != 0 && !record.skipped) {
      Record shown;
      shown.name = record.name;
      shown.outcome.outcome = outcome_of_word(record.remembered->result);
      if (shown.outcome.outcome == Outcome::unreadable) shown.outcome.problem = Problem::cancelled;
      shown.outcome.seal = record.remembered->seal;
      shown.outcome.stamped_data_crc = record.remembered->data_crc;
      shown.first_found = record.remembered->failing_since;
      shown.remembered_only = true;
      summary_.add(shown.outcome.outcome);
      sink_(shown);
    }
    if (record.skipped) {
      ++summary_.skipped;
    } else if (record.cut_short) {
      ++summary_.cut_short;
    } else {
      ++summary_.not_started;
    }
#ifdef LOMVIK_HAS_STATE
    if (record.cut_short && record.data_info) {
      RememberedFile now = record.remembered.value_or(RememberedFile{});
      if (!record.remembered) now.result = "unchecked";
      const io::FileInfo& info = *record.data_info;
      // A file changed since it was read whole is not read whole in any cycle until it is again.
      if (!same_identity(now, info.id.device, info.id.index, info.size, info.modified_ns,
                         info.changed_ns)) {
        now.cycle = 0;
      }
      set_identity(now, info);
      now.resume_offset = record.cut_short->offset;
      now.resume_crc = record.cut_short->crc;
      settings_.state->remember(record.state_path, now);
    } else {
      settings_.state->found(record.state_path);
    }
    settings_.state->commit_if_due();
#endif
  }

  static void set_identity(RememberedFile& file, const io::FileInfo& info) {
    file.device = info.id.device;
    file.inode = info.id.index;
    file.size = info.size;
    file.modified_ns = info.modified_ns;
    file.changed_ns = info.changed_ns;
  }

  // Tells the state what the work on a data file found; for a failure, when it was first found.
  std::optional<std::int64_t> remember(const Record& record) {
#ifndef LOMVIK_HAS_STATE
    (void)record;  // a build without SQLite has no state
    return std::nullopt;
#else
    if (record.remembered) ++summary_.remembered_found;
    if (!record.data_info) {  // no data file was opened: nothing to tell of it but that it is there
      if (!record.state_path.empty()) settings_.state->found(record.state_path);
      return std::nullopt;
    }
    const std::string& path = record.state_path;
    const std::optional<RememberedFile>& before = record.remembered;
    const io::FileInfo& info = *record.data_info;
    const FileOutcome& outcome = record.outcome;
    RememberedFile now;
    set_identity(now, info);
    now.seal = outcome.seal;
    now.data_crc = outcome.stamped_data_crc;
    const std::int64_t time_now = std::time(nullptr);
    now.verified_at = outcome.data_crc ? time_now : before ? before->verified_at : 0;
    now.cycle = outcome.data_crc ? cycle_ : before ? before->cycle : 0;
    now.result = outcome_word(outcome.outcome);
    if (is_failure(outcome.outcome)) {
      now.failing_since = before && before->failing_since != 0 ? before->failing_since : time_now;
    }
    settings_.state->remember(path, now);
    settings_.state->commit_if_due();
    if (now.failing_since == 0) return std::nullopt;
    return now.failing_since;
#endif
  }

  const EngineSettings& settings_;
  const RecordSink& sink_;
  ProgressObserver* progress_;
  WorkQueue* queue_ = nullptr;
  std::atomic<bool> waited_for_disk_{false};
  DeviceTurns device_turns_;
  Durability durability_;
  RunSummary summary_;
  std::filesystem::path working_folder_;  // with a state: where relative names start
  std::string working_folder_string_;     // the same, without a separator at its end
  std::int64_t cycle_ = 0;                // the state's present cycle
  const bool limited_;                    // a run with a state and limits
  std::atomic<std::uint64_t> bytes_left_;
  std::atomic<std::uint64_t> fresh_bytes_left_;  // of which files new to the rotation may take
  std::chrono::steady_clock::time_point deadline_{};
  std::atomic<bool> limit_reached_{false};
};

}  // namespace

void RunSummary::add(Outcome outcome) {
  ++counts[static_cast<std::size_t>(outcome)];
  ++files;
  if (is_failure(outcome)) ++failed;
  severity = std::max(severity, lomvik::severity(outcome));
}

RunSummary run_folder_engine(const std::vector<std::string>& paths, const EngineSettings& settings,
                             const RecordSink& sink, ProgressObserver* progress) {
  return FolderRun(settings, sink, progress).run_paths(paths);
}

}  // namespace lomvik
