#include "engine/folder_engine.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "engine/pairing.h"
#include "engine/pattern.h"
#include "engine/work_queue.h"
#include "inf/file_job.h"
#include "inf/inf_layout.h"
#include "io/path.h"
#include "io/walk.h"

namespace lomvik {

namespace {

// How the descriptors this process may hold are shared: the folders a walk keeps open, and the
// work waiting in the queue (each piece may hold its folder open).
struct DescriptorBudget {
  std::size_t open_folders;
  std::size_t queued_work;
};

DescriptorBudget descriptor_budget(unsigned workers) {
  const std::size_t reserved = 8 + 2 * std::size_t{workers};
  const std::size_t limit = io::open_file_limit();
  const std::size_t spare = limit > reserved + 4 ? limit - reserved : 4;
  const std::size_t folders = std::clamp<std::size_t>(spare / 4, 2, 32);
  return {folders, std::clamp<std::size_t>(spare - std::min(spare, folders + 2), 1, 512)};
}

// A data file's name as the system takes it: the folder that holds it, and its name there. Two
// spellings of one name (p/a, ./p/a, p//a) have one key; two names of one file (hard links) have
// two, as each has an inf file of its own.
struct NameKey {
  io::FileId folder;
  std::string name;
  bool operator==(const NameKey&) const = default;
};

struct NameKeyHash {
  std::size_t operator()(const NameKey& key) const noexcept {
    return io::FileIdHash()(key.folder) ^ std::hash<std::string>()(key.name);
  }
};

Record failure_record(std::string name, Outcome outcome, Subject subject, Problem problem,
                      int error = 0) {
  Record record;
  record.name = std::move(name);
  record.outcome.outcome = outcome;
  record.outcome.subject = subject;
  record.outcome.problem = problem;
  record.outcome.error = error;
  return record;
}

class Run;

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

class Run {
 public:
  Run(const EngineSettings& settings, const RecordSink& sink, ProgressObserver* progress)
      : settings_(settings), sink_(sink), progress_(progress) {}

  RunSummary go(const std::vector<std::string>& paths) {
    // A status line wants the total soon: a census of the PATHs, which only lists names and
    // sizes, runs ahead of the work, whose search is held back by the files it hands on.
    std::atomic<bool> census_over{false};
    std::thread census;
    if (progress_ != nullptr && progress_->wants_sizes()) {
      try {
        census = std::thread([this, &paths, &census_over] {
          Run counter(settings_, sink_, progress_);
          counter.census_ = &census_over;
          counter.count(paths);
        });
      } catch (const std::system_error&) {
        // No thread to be had: the work's own search tells the sizes, and the total at its end.
      }
    }
    counted_by_census_ = census.joinable();
    const auto first =
        paths.empty() ? io::Result<io::FileInfo>(io::FileInfo{}) : working_->stat(paths.front());
    // One named file is done at once; anything more is shared among the workers.
    const bool one_file = paths.size() <= 1 && !(first && first->kind == io::FileKind::directory);
    const unsigned most = settings_.most_workers != 0
                              ? std::min(settings_.most_workers, kMostWorkersAllowed)
                              : kMostReadingWorkers;
    const unsigned workers = one_file ? 0 : std::min(default_workers(), most);
    const DescriptorBudget budget = descriptor_budget(one_file ? 0 : most);
    open_folders_ = budget.open_folders;
    WorkQueue queue(workers, budget.queued_work, [this](const Record& record) { hand_on(record); });
    queue_ = &queue;
    queue.report_to(progress_);
    queue.grow_when(waited_for_disk_, most);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      // Names met must be remembered only while more PATHs follow that could name them again.
      remember_names_ = i + 1 < paths.size();
      add_path(paths[i]);
    }
    if (progress_ != nullptr && !counted_by_census_) progress_->set_total(queue.added());
    queue.finish();
    queue_ = nullptr;
    census_over = true;
    if (census.joinable()) census.join();
    if (settings_.job == Job::stamp) summary_.durability = durability_.finish();
    return summary_;
  }

  // --- what a search of a folder PATH meets -----------------------------------------------------

  bool wanted(std::string_view name, std::string_view below) const {
    if (census_ != nullptr && census_->load(std::memory_order_relaxed)) return false;
    return std::none_of(settings_.excludes.begin(), settings_.excludes.end(),
                        [&](const std::string& pattern) {
                          return shell_match(pattern, io::has_separator(pattern) ? below : name);
                        });
  }

  // A folder is walked once however it is reached.
  bool first_folder(const io::FileId& id) { return folders_.insert(id).second; }

  void end_batch() {
    if (queue_ != nullptr) queue_->end_batch();
  }

  // A data file, or its inf file, at its place in a search.
  void found(const io::WalkPlace& place, const io::FolderEntry& entry, std::string shown) {
    if (is_inf_name(entry.name)) {
      found_inf(place, entry, std::move(shown));
      return;
    }
    if (entry.name.ends_with(kInfSuffix)) return;  // ".inf" alone is nobody's inf file
    const io::FolderEntry* inf = find_entry(place.entries, entry.name + std::string(kInfSuffix));
    // A check says nothing of a file without an inf file unless asked: no need to look at it.
    if (inf == nullptr && settings_.job == Job::check && !settings_.unstamped) return;
    switch (entry_kind(place, entry)) {
      case EntryKind::regular:
        break;
      case EntryKind::missing:
        return;  // a link to nowhere: its inf file, if any, is an inf file without a data file
      case EntryKind::other:
        // Only regular files are read; anything else is reported when an inf file claims it.
        if (inf != nullptr && first_name(place.folder_id, entry.name)) {
          add(failure_record(std::move(shown), Outcome::unreadable, Subject::data,
                             Problem::not_regular));
        }
        return;
    }
    if (inf == nullptr && settings_.job == Job::check) {
      if (first_name(place.folder_id, entry.name)) {
        add(failure_record(std::move(shown), Outcome::unstamped, Subject::inf, Problem::none));
      }
      return;
    }
    if (!first_name(place.folder_id, entry.name)) return;
    JobPlace job{place.folder, entry.name, std::move(shown)};
    job.data_listed_regular = entry.kind == io::FileKind::regular;
    job.inf_listed_regular = inf != nullptr && inf->kind == io::FileKind::regular;
    job.inf_listed_missing = inf == nullptr;
    job.folder_device = place.folder_id.device;
    add_job(std::move(job));
  }

  void folder_failed(const std::string& path, io::FolderProblem problem, int error) {
    add(failure_record(
        path, Outcome::unreadable, Subject::folder,
        problem == io::FolderProblem::moved ? Problem::folder_moved : Problem::read_failed, error));
  }

 private:
  struct JobPlace {
    std::shared_ptr<const io::Folder> folder;
    std::string name;   // in folder
    std::string shown;  // as the user sees it
    bool data_listed_regular = false;
    bool inf_listed_regular = false;
    bool inf_listed_missing = false;
    bool named = false;                                         // given as a PATH
    std::optional<std::uint64_t> folder_device = std::nullopt;  // where a search knows it
  };

  // An inf file met by a search: reported when it has no data file.
  void found_inf(const io::WalkPlace& place, const io::FolderEntry& entry, std::string shown) {
    const std::string data = entry.name.substr(0, entry.name.size() - kInfSuffix.size());
    const io::FolderEntry* data_entry = find_entry(place.entries, data);
    if (data_entry != nullptr && data_entry->kind == io::FileKind::directory) {
      // A folder in the data file's place, which the search walks: no data file to read.
      if (first_name(place.folder_id, data)) {
        add(failure_record(shown.substr(0, shown.size() - kInfSuffix.size()), Outcome::unreadable,
                           Subject::data, Problem::not_regular));
      }
      return;
    }
    // Met at the data file's own place, unless that is a link to nowhere.
    if (data_entry != nullptr && entry_kind(place, *data_entry) != EntryKind::missing) return;
    if (settings_.ignore_missing || !first_name(place.folder_id, data)) return;
    add(failure_record(std::move(shown), Outcome::orphan, Subject::data, Problem::none));
  }

  // --- PATHs ------------------------------------------------------------------------------------

  void add_path(const std::string& path) {
    const auto info = working_->stat(path);
    if (info && info->kind == io::FileKind::directory) {
      add_folder(path);
      return;
    }
    std::string data_name = path;
    if (is_inf_name(io::last_name(path))) {
      // A named inf file stands for its data file; one without its data file is reported as a
      // search reports it, and nothing is written.
      std::string stands_for = path.substr(0, path.size() - kInfSuffix.size());
      if (working_->stat(stands_for)) {
        data_name = std::move(stands_for);
      } else if (info) {
        if (!settings_.ignore_missing && first_named(stands_for)) {
          add(failure_record(path, Outcome::orphan, Subject::data, Problem::none));
        }
        return;
      }
    }
    if (!first_named(data_name)) return;
    JobPlace job{working_, data_name, data_name};
    job.named = true;
    add_job(std::move(job));
  }

  void add_folder(const std::string& path) {
    auto folder = io::Folder::open(path);
    if (!folder) {
      add(failure_record(path, Outcome::unreadable, Subject::folder, Problem::read_failed,
                         folder.error()));
      return;
    }
    Search search(*this, path);
    io::walk_tree(std::move(*folder), path, search, open_folders_);
  }

  // Whether a named data file is met for the first time.
  bool first_named(const std::string& path) {
    const auto folder = working_->stat(io::folder_of(path));
    if (!folder) return true;  // its name cannot be known: it is done
    return first_name(folder->id, io::last_name(path), true);
  }

  // Whether the name in that folder is met for the first time; it is remembered when it could be
  // met again (always, for a named one).
  bool first_name(const io::FileId& folder, std::string_view name, bool remember = false) {
    if (!remember && !remember_names_ && names_.empty()) return true;
    NameKey key{folder, io::name_key(name)};
    if (names_.contains(key)) return false;
    if (remember || remember_names_) names_.insert(std::move(key));
    return true;
  }

  // --- the work -------------------------------------------------------------------------------

  // The census: what the work will meet, counted and told to the status line.
  void count(const std::vector<std::string>& paths) {
    for (std::size_t i = 0; i < paths.size() && !census_->load(std::memory_order_relaxed); ++i) {
      remember_names_ = i + 1 < paths.size();
      add_path(paths[i]);
    }
    if (!census_->load(std::memory_order_relaxed)) progress_->set_total(counted_);
  }

  void add(Record record) {
    if (census_ != nullptr) {
      ++counted_;
      return;
    }
    queue_->add(std::move(record));
  }

  void add_job(JobPlace place) {
    const bool reads_data =
        settings_.job == Job::check || settings_.stamp.mode != StampMode::reseal;
    const bool tells_sizes = census_ != nullptr || !counted_by_census_;
    if (progress_ != nullptr && progress_->wants_sizes() && reads_data && tells_sizes) {
      if (const auto info = place.folder->stat(place.name)) progress_->file_found(info->size);
    }
    if (census_ != nullptr) {
      ++counted_;
      return;
    }
    // The task holds the folder open for the work.
    queue_->add(WorkQueue::Task([this, place = std::move(place)] { return work(place); }));
  }

  Record work(const JobPlace& place) {
    Record record;
    try {
      const FileInProgress in_progress(progress_, place.shown);
      FileJob job{*place.folder, place.name};
      job.data_listed_regular = place.data_listed_regular;
      job.inf_listed_regular = place.inf_listed_regular;
      job.inf_listed_missing = place.inf_listed_missing;
      job.block_device_allowed = place.named && settings_.job == Job::check;
      job.folder_device = place.folder_device;
      job.sync_each = !io::kSyncsFileSystems;
      job.bytes_read = progress_ != nullptr ? &progress_->bytes_read() : nullptr;
      job.waited_for_disk = &waited_for_disk_;
      WrittenFolder written(durability_, place.shown);
      job.observer = &written;
      record.outcome =
          settings_.job == Job::check ? check_job(job) : stamp_job(job, settings_.stamp);
      record.dry_run = marked_dry_run(settings_.stamp.dry_run, record.outcome.outcome);
      record.name = place.shown;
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

  void hand_on(const Record& record) {
    summary_.add(record.outcome.outcome);
    sink_(record);
  }

  // What a search of one folder PATH meets, handed to the run.
  class Search final : public io::WalkVisitor {
   public:
    Search(Run& run, const std::string& root)
        : run_(run),
          below_start_(root.size() + (!root.empty() && !io::is_separator(root.back()) ? 1 : 0)) {}

    bool folder_wanted(std::string_view path, std::string_view name) override {
      return run_.wanted(name, below(path));
    }
    bool folder_entered(const io::FileId& id) override { return run_.first_folder(id); }
    void visit(const io::WalkPlace& place, const io::FolderEntry& entry) override {
      if (place.folder.get() != last_folder_) {
        // Each folder's work goes to the workers apart, so that they work in different folders.
        run_.end_batch();
        last_folder_ = place.folder.get();
      }
      std::string shown(place.path);
      shown += entry.name;
      if (!run_.wanted(entry.name, below(shown))) return;
      run_.found(place, entry, std::move(shown));
    }
    void folder_failed(const std::string& path, io::FolderProblem problem, int error) override {
      run_.folder_failed(path, problem, error);
    }

   private:
    std::string_view below(std::string_view shown) const {
      return shown.size() > below_start_ ? shown.substr(below_start_) : std::string_view();
    }

    Run& run_;
    std::size_t below_start_;  // where the path below the PATH begins in the names shown
    const io::Folder* last_folder_ = nullptr;
  };

  const EngineSettings& settings_;
  const RecordSink& sink_;
  ProgressObserver* progress_;
  const std::shared_ptr<const io::Folder> working_ =
      std::make_shared<const io::Folder>(io::Folder::working());
  WorkQueue* queue_ = nullptr;
  // In a census, set when the work is over: what is left need not be counted.
  const std::atomic<bool>* census_ = nullptr;
  std::uint64_t counted_ = 0;       // in a census
  bool counted_by_census_ = false;  // in the work: a census tells the sizes and the total
  std::size_t open_folders_ = 2;
  std::unordered_set<io::FileId, io::FileIdHash> folders_;
  std::unordered_set<NameKey, NameKeyHash> names_;
  bool remember_names_ = false;
  std::atomic<bool> waited_for_disk_{false};
  Durability durability_;
  RunSummary summary_;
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
  return Run(settings, sink, progress).go(paths);
}

}  // namespace lomvik
