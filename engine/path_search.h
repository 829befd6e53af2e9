// The search of a folder run's PATHs: each PATH looked at once (a folder, searched with its
// subfolders, a file, an inf file that stands for its data file), data files paired with their
// inf files, each file and folder found once however it is named, and what is found handed on in
// the order the run reports it: a record that the search itself makes (an inf file without its
// data file, a folder that cannot be read), or a data file to work on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "../io/file.h"
#include "../io/walk.h"
#include "folder_engine.h"
#include "record.h"

namespace lomvik {

// A data file to work on: where it is, and what the search learnt of it on the way.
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

// The end of a folder's findings: its work goes to the workers apart from the next folder's.
struct FolderEnd {};

using Finding = std::variant<Record, JobPlace, FolderEnd>;

class FindingSink {
 public:
  // Takes the next finding; false when no more are wanted (the run was left early).
  virtual bool take(Finding finding) = 0;

 protected:
  ~FindingSink() = default;
};

// A PATH as one look at it found it: a folder, opened, with its id; or what a look at the name
// told (a file, nothing, or a folder that could not be opened).
struct ExaminedPath {
  std::optional<io::Folder> folder;  // when it opened as one
  Result<io::FileInfo> info = Result<io::FileInfo>::failure(0);
  int open_error = 0;  // why a folder could not be opened

  bool is_folder() const { return folder || (info && info->kind == io::FileKind::directory); }
};

// Opens path as a folder, and asks the folder for its id; only when it is none (or cannot be
// opened) is the name looked at.
ExaminedPath examine_path(const io::Folder& working, const std::string& path);

class PathSearch {
 public:
  // open_folders: how many folders below each PATH a walk may hold open.
  PathSearch(const EngineSettings& settings, FindingSink& sink, std::size_t open_folders);

  // Searches the PATHs in order; the first has been examined already (when there is one).
  void search(const std::vector<std::string>& paths, ExaminedPath first);

  // --- what the walk of a folder PATH meets (through its visitor) ---------------------------

  // Whether a name met below a PATH is searched: not when an exclude matches it.
  bool wanted(std::string_view name, std::string_view below) const;
  // A folder is walked once however it is reached.
  bool first_folder(const io::FileId& id) { return folders_.insert(id).second; }
  // A data file, or its inf file, at its place in a search.
  // below: its path below the PATH, which picks its shard.
  void found(const io::WalkPlace& place, const io::FolderEntry& entry, std::string shown,
             std::string_view below);
  void folder_failed(const std::string& path, io::FolderProblem problem, int error,
                     std::string_view below);
  void folder_done() { hand_on(FolderEnd{}); }

 private:
  // A data file's name as the system takes it: the folder that holds it, and its name there. Two
  // spellings of one name (p/a, ./p/a, p//a) have one key; two names of one file (hard links)
  // have two, as each has an inf file of its own.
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

  // Whether what was found at this path below its PATH is the run's shard's.
  bool in_run_shard(std::string_view below) const;
  void search_path(const std::string& path, ExaminedPath examined);
  void search_folder(const std::string& path, io::Folder folder, const io::FileId& id);
  void found_inf(const io::WalkPlace& place, const io::FolderEntry& entry, std::string shown);
  void found_passing(const io::WalkPlace& place, const io::FolderEntry& entry, std::string shown);
  bool first_named(const std::string& path);
  bool first_name(const io::FileId& folder, std::string_view name, bool remember = false);
  void hand_on(Finding finding);

  const EngineSettings& settings_;
  FindingSink& sink_;
  std::size_t open_folders_;
  const std::shared_ptr<const io::Folder> working_ =
      std::make_shared<const io::Folder>(io::Folder::working());
  bool sink_open_ = true;
  std::unordered_set<io::FileId, io::FileIdHash> folders_;
  std::unordered_set<NameKey, NameKeyHash> names_;
  bool remember_names_ = false;
};

}  // namespace lomvik
