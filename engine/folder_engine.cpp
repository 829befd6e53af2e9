#include "engine/folder_engine.h"

#include <algorithm>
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
      : settings_(settings), sink_(sink), progress_(progress) {
    if (settings_.state != nullptr) {
      std::error_code error;
      working_folder_ = std::filesystem::current_path(error);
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
        if (stopped()) break;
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
    // What was written before a stop is made durable too: the summary's durable is never claimed
    // for what was not.
    if (settings_.job == Job::stamp) summary_.durability = durability_.finish();
#ifdef LOMVIK_HAS_STATE
    if (settings_.state != nullptr) {
      summary_.remembered = settings_.state->remembered();
      summary_.state_failure = settings_.state->finish();
    }
#endif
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
    if (stopped()) return false;
    if (std::holds_alternative<JobPlace>(finding) && progress_ != nullptr &&
        progress_->wants_sizes() && job_reads_data(settings_)) {
      tell_size_found(*progress_, std::get<JobPlace>(finding));
    }
    take_finding(std::move(finding));
    return true;
  }

  void take_finding(Finding&& finding) {
    if (Record* record = std::get_if<Record>(&finding)) {
      queue_->add(std::move(*record));
    } else if (JobPlace* place = std::get_if<JobPlace>(&finding)) {
      // The task holds the folder open for the work.
      queue_->add(WorkQueue::Task([this, place = std::move(*place)] { return do_job(place); }));
    } else {
      queue_->end_batch();
    }
  }

  // The job on one data file, on a worker's thread.
  Record do_job(const JobPlace& place) {
    Record record;
    if (stopped()) {
      // Queued before the stop: not begun, nothing written, and not handed on.
      record.outcome.problem = Problem::cancelled;
      return record;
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
      hooks.observer = &written;
      io::FileInfo data_info;
      if (settings_.state != nullptr) {
        data_info.kind = io::FileKind::other;
        hooks.data_info = &data_info;
      }
      // A stopped run reads no file to its end.
      if (settings_.stop != nullptr || settings_.cancelled) {
        hooks.cancelled = [this] { return stopped(); };
      }
      record.outcome = settings_.job == Job::check ? check_target(target, hooks)
                                                   : stamp_target(target, settings_.stamp, hooks);
      record.dry_run = marked_dry_run(settings_.stamp.dry_run, record.outcome.outcome);
      record.name = place.shown;
      if (hooks.data_info != nullptr && data_info.kind == io::FileKind::regular) {
        record.data_info = data_info;
      }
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

  void hand_on_record(const Record& record) {
    if (stopped()) return;
    summary_.add(record.outcome.outcome);
    // Read whole: a data CRC is only ever given for every byte of the file.
    if (record.outcome.data_crc && record.data_info) ++summary_.verified;
    if (settings_.state != nullptr) remember(record);
    sink_(record);
  }

  // The data file's absolute path, by which the state knows it.
  std::string absolute_path(const std::string& name) const {
    return (working_folder_ / std::filesystem::path(name)).lexically_normal().string();
  }

  // Tells the state what the work on a data file found.
  void remember(const Record& record) {
#ifndef LOMVIK_HAS_STATE
    (void)record;  // a build without SQLite has no state
#else
    if (!record.data_info) return;  // no data file was opened: nothing to tell of it
    const std::string path = absolute_path(record.name);
    const std::optional<RememberedFile> before = settings_.state->find(path);
    if (before) ++summary_.remembered_found;
    const io::FileInfo& info = *record.data_info;
    const FileOutcome& outcome = record.outcome;
    RememberedFile now;
    now.device = info.id.device;
    now.inode = info.id.index;
    now.size = info.size;
    now.modified_ns = info.modified_ns;
    now.changed_ns = info.changed_ns;
    now.seal = outcome.seal;
    now.data_crc = outcome.stamped_data_crc;
    const std::int64_t time_now = std::time(nullptr);
    now.verified_at = outcome.data_crc ? time_now : before ? before->verified_at : 0;
    now.result = outcome_word(outcome.outcome);
    if (is_failure(outcome.outcome)) {
      now.failing_since = before && before->failing_since != 0 ? before->failing_since : time_now;
    }
    settings_.state->remember(path, now);
    settings_.state->commit_if_due();
#endif
  }

  const EngineSettings& settings_;
  const RecordSink& sink_;
  ProgressObserver* progress_;
  WorkQueue* queue_ = nullptr;
  std::atomic<bool> waited_for_disk_{false};
  Durability durability_;
  RunSummary summary_;
  std::filesystem::path working_folder_;  // with a state: where relative names start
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
