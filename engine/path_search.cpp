#include "engine/path_search.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "engine/pairing.h"
#include "engine/pattern.h"
#include "io/path.h"
#include "vocabulary/inf_layout.h"

namespace lomvik {

namespace {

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

// What the walk of one folder PATH meets, handed to the search.
class FolderVisitor final : public io::WalkVisitor {
 public:
  FolderVisitor(PathSearch& search, const std::string& root)
      : search_(search),
        below_start_(root.size() + (!root.empty() && !io::is_separator(root.back()) ? 1 : 0)) {}

  bool folder_wanted(std::string_view path, std::string_view name) override {
    return search_.wanted(name, below(path));
  }
  bool folder_entered(const io::FileId& id) override { return search_.first_folder(id); }
  void visit(const io::WalkPlace& place, const io::FolderEntry& entry) override {
    if (!last_folder_ || place.folder_id != *last_folder_) {
      // Each folder's work goes to the workers apart, so that they work in different folders.
      // (By the folder's id: a folder opened again, or another opened where a closed one's
      // memory was, is told apart as it should be.)
      search_.folder_done();
      last_folder_ = place.folder_id;
    }
    std::string shown(place.path);
    shown += entry.name;
    if (!search_.wanted(entry.name, below(shown))) return;
    const std::string below_name(below(shown));
    search_.found(place, entry, std::move(shown), below_name);
  }
  void folder_failed(const std::string& path, io::FolderProblem problem, int error) override {
    std::string_view key = below(path);
    while (!key.empty() && io::is_separator(key.back())) key.remove_suffix(1);
    search_.folder_failed(path, problem, error, key);
  }

 private:
  std::string_view below(std::string_view shown) const {
    return shown.size() > below_start_ ? shown.substr(below_start_) : std::string_view();
  }

  PathSearch& search_;
  std::size_t below_start_;  // where the path below the PATH begins in the names shown
  std::optional<io::FileId> last_folder_;
};

}  // namespace

ExaminedPath examine_path(const io::Folder& working, const std::string& path) {
  ExaminedPath examined;
  auto folder = io::Folder::open(path);
  if (folder) {
    examined.info = folder->info();
    examined.folder = std::move(*folder);
    return examined;
  }
  examined.open_error = folder.error();
  examined.info = working.stat(path);
  return examined;
}

PathSearch::PathSearch(const EngineSettings& settings, FindingSink& sink, std::size_t open_folders)
    : settings_(settings), sink_(sink), open_folders_(open_folders) {}

void PathSearch::search(const std::vector<std::string>& paths, ExaminedPath first) {
  for (std::size_t i = 0; i < paths.size() && sink_open_; ++i) {
    // Names met must be remembered only while more PATHs follow that could name them again.
    remember_names_ = i + 1 < paths.size();
    search_path(paths[i], i == 0 ? std::move(first) : examine_path(*working_, paths[i]));
  }
}

void PathSearch::hand_on(Finding finding) {
  if (sink_open_) sink_open_ = sink_.take(std::move(finding));
}

bool PathSearch::wanted(std::string_view name, std::string_view below) const {
  if (!sink_open_) return false;
  return std::none_of(settings_.excludes.begin(), settings_.excludes.end(),
                      [&](const std::string& pattern) {
                        return shell_match(pattern, io::has_separator(pattern) ? below : name);
                      });
}

bool PathSearch::in_run_shard(std::string_view below) const {
  return in_shard(settings_.shard, below);
}

void PathSearch::found(const io::WalkPlace& place, const io::FolderEntry& entry, std::string shown,
                       std::string_view below) {
  if (io::is_passing_name(entry.name)) {
    found_passing(place, entry, std::move(shown));
    return;
  }
  if (is_inf_name(entry.name)) {
    // An inf file of a file under a passing name (which an earlier version stamped) is nobody's.
    if (io::is_passing_name(
            std::string_view(entry.name).substr(0, entry.name.size() - kInfSuffix.size()))) {
      return;
    }
    // An inf file without its data file is the shard's of its data file.
    if (in_run_shard(below.substr(0, below.size() - kInfSuffix.size()))) {
      found_inf(place, entry, std::move(shown));
    }
    return;
  }
  if (entry.name.ends_with(kInfSuffix)) return;  // ".inf" alone is nobody's inf file
  if (!in_run_shard(below)) return;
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
        hand_on(failure_record(std::move(shown), Outcome::unreadable, Subject::data,
                               Problem::not_regular));
      }
      return;
  }
  if (inf == nullptr && settings_.job == Job::check) {
    if (first_name(place.folder_id, entry.name)) {
      hand_on(failure_record(std::move(shown), Outcome::unstamped, Subject::inf, Problem::none));
    }
    return;
  }
  if (!first_name(place.folder_id, entry.name)) return;
  JobPlace job{place.folder, entry.name, std::move(shown)};
  job.data_listed_regular = entry.kind == io::FileKind::regular;
  job.inf_listed_regular = inf != nullptr && inf->kind == io::FileKind::regular;
  job.inf_listed_missing = inf == nullptr;
  job.folder_device = place.folder_id.device;
  hand_on(std::move(job));
}

void PathSearch::folder_failed(const std::string& path, io::FolderProblem problem, int error,
                               std::string_view below) {
  if (!in_run_shard(below)) return;
  hand_on(failure_record(
      path, Outcome::unreadable, Subject::folder,
      problem == io::FolderProblem::moved ? Problem::folder_moved : Problem::read_failed, error));
}

// A file under the name an inf file is made under before it takes its place: never a data file.
// A stamp removes one that a run which was killed left behind, and says so.
void PathSearch::found_passing(const io::WalkPlace& place, const io::FolderEntry& entry,
                               std::string shown) {
  if (settings_.job != Job::stamp || entry.kind != io::FileKind::regular) return;
  const auto removed = place.folder->remove_abandoned(entry.name, settings_.stamp.dry_run);
  if (!removed || !*removed) return;
  Record record;
  record.name = std::move(shown);
  record.outcome.outcome = Outcome::removed;
  record.dry_run = marked_dry_run(settings_.stamp.dry_run, Outcome::removed);
  hand_on(std::move(record));
}

// An inf file met by a search: reported when it has no data file.
void PathSearch::found_inf(const io::WalkPlace& place, const io::FolderEntry& entry,
                           std::string shown) {
  const std::string data = entry.name.substr(0, entry.name.size() - kInfSuffix.size());
  const io::FolderEntry* data_entry = find_entry(place.entries, data);
  if (data_entry != nullptr && data_entry->kind == io::FileKind::directory) {
    // A folder in the data file's place, which the search walks: no data file to read.
    if (first_name(place.folder_id, data)) {
      hand_on(failure_record(shown.substr(0, shown.size() - kInfSuffix.size()), Outcome::unreadable,
                             Subject::data, Problem::not_regular));
    }
    return;
  }
  // Met at the data file's own place, unless that is a link to nowhere.
  if (data_entry != nullptr && entry_kind(place, *data_entry) != EntryKind::missing) return;
  if (settings_.ignore_missing || !first_name(place.folder_id, data)) return;
  hand_on(failure_record(std::move(shown), Outcome::orphan, Subject::data, Problem::none));
}

void PathSearch::search_path(const std::string& path, ExaminedPath examined) {
  // A PATH that cannot be searched is the shard's of an empty path below it; a named file, the
  // shard's of its name.
  if (examined.folder) {
    if (!examined.info) {
      if (!in_run_shard({})) return;
      hand_on(failure_record(path, Outcome::unreadable, Subject::folder, Problem::read_failed,
                             examined.info.error()));
      return;
    }
    search_folder(path, std::move(*examined.folder), examined.info->id);
    return;
  }
  if (examined.is_folder()) {
    // A folder that could not be opened.
    if (!in_run_shard({})) return;
    hand_on(failure_record(path, Outcome::unreadable, Subject::folder, Problem::read_failed,
                           examined.open_error));
    return;
  }
  std::string data_name = path;
  if (is_inf_name(io::last_name(path))) {
    // A named inf file stands for its data file; one without its data file is reported as a
    // search reports it, and nothing is written.
    std::string stands_for = path.substr(0, path.size() - kInfSuffix.size());
    if (working_->stat(stands_for)) {
      data_name = std::move(stands_for);
    } else if (examined.info) {
      if (!settings_.ignore_missing && in_run_shard(io::last_name(stands_for)) &&
          first_named(stands_for)) {
        hand_on(failure_record(path, Outcome::orphan, Subject::data, Problem::none));
      }
      return;
    }
  }
  if (!in_run_shard(io::last_name(data_name)) || !first_named(data_name)) return;
  JobPlace job{working_, data_name, data_name};
  job.named = true;
  // Looked at once already: a regular file is opened without another look (what is opened is
  // looked at again, and anything else refused then).
  job.data_listed_regular =
      data_name == path && examined.info && examined.info->kind == io::FileKind::regular;
  hand_on(std::move(job));
}

void PathSearch::search_folder(const std::string& path, io::Folder folder, const io::FileId& id) {
  FolderVisitor visitor(*this, path);
  io::walk_tree(std::move(folder), id, path, visitor, open_folders_);
}

// Whether a named data file is met for the first time.
bool PathSearch::first_named(const std::string& path) {
  const auto folder = working_->stat(io::folder_of(path));
  if (!folder) return true;  // its name cannot be known: it is done
  return first_name(folder->id, io::last_name(path), true);
}

// Whether the name in that folder is met for the first time; it is remembered when it could be
// met again (always, for a named one).
bool PathSearch::first_name(const io::FileId& folder, std::string_view name, bool remember) {
  if (!remember && !remember_names_ && names_.empty()) return true;
  NameKey key{folder, io::name_key(name)};
  if (names_.contains(key)) return false;
  if (remember || remember_names_) names_.insert(std::move(key));
  return true;
}

}  // namespace lomvik
