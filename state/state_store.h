// The memory of a run with --state: a SQLite database that holds, for each data file (by its
// absolute path), what it was when it was last checked (its size, times and id, the inf file's
// seal and data CRC), when it was last read whole, and with what result.
//
// It is Lomvik's own file: its header carries Lomvik's application id and the schema's version, and
// a file that does not, or whose pages or journal are damaged, is refused before anything could be
// written to it. It is written ahead (WAL) and held by one run alone (locking_mode=EXCLUSIVE: no
// shared-memory file, so it works on network file systems, and a second run is refused at once
// instead of waiting); results are committed about once a second, so that a run killed at any
// moment leaves it whole and loses at most that second's results, which the next run does again.
#pragma once

#include <lomvik/crc/crc16.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace lomvik {

// Why a state cannot be used.
enum class StateRefusal {
  foreign,       // not Lomvik's state file
  newer,         // a state file of a newer Lomvik, whose schema this one does not know
  damaged,       // Lomvik's, but its pages or its journal are damaged (detail says how)
  in_use,        // another run holds it
  foreign_link,  // it, or its journal, is reached through another user's link
  cannot_open,   // error says why
  cannot_write,  // read-only file system, full disk (error, and detail, say why)
};

struct StateFailure {
  StateRefusal refusal = StateRefusal::cannot_open;
  int error = 0;       // the system's error number, where there is one
  std::string detail;  // SQLite's own words, where it gave them
};

// Where a read cut short stopped, and the CRC of the bytes before it.
struct ResumePoint {
  std::uint64_t offset = 0;
  CrcValue crc = 0;
};

// What the state holds of one data file.
struct RememberedFile {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::optional<CrcValue> seal;      // the inf file's, when it could be read
  std::optional<CrcValue> data_crc;  // the data CRC the inf file holds
  std::int64_t verified_at = 0;      // seconds since 1970 of its last whole read; 0: never
  std::string result;                // the outcome word of its last check
  std::int64_t failing_since = 0;    // when its failing result was first found; 0: it passes
  // The cycle in which it was last read whole (StateStore::cycle); 0: never.
  std::int64_t cycle = 0;
  // Where a read that a limit cut short stopped (0: none), and the CRC of the bytes before it.
  std::uint64_t resume_offset = 0;
  CrcValue resume_crc = 0;
};

// Whether a data file is as it was when the state remembered it: the same file (device and inode),
// size, and times of modification and change. A change time cannot be set back, so content
// rewritten with its old modification time restored is still told.
inline bool same_identity(const RememberedFile& file, std::uint64_t device, std::uint64_t inode,
                          std::uint64_t size, std::int64_t modified_ns, std::int64_t changed_ns) {
  return file.device == device && file.inode == inode && file.size == size &&
         file.modified_ns == modified_ns && file.changed_ns == changed_ns;
}

class StateStore {
 public:
  // Opens the state file at path, or creates it when there is none (created() then says so).
  static std::variant<std::unique_ptr<StateStore>, StateFailure> open(const std::string& path);

  StateStore(const StateStore&) = delete;
  StateStore& operator=(const StateStore&) = delete;
  ~StateStore();

  bool created() const { return created_; }
  // How many files it remembered when it was opened.
  std::uint64_t remembered() const { return remembered_; }

  // What it holds of the file at path (absolute); nothing when it holds nothing, or cannot be read.
  std::optional<RememberedFile> find(const std::string& path);
  // Remembers file at path, in the batch being written.
  void remember(const std::string& path, const RememberedFile& file);
  // Tells that the file at path was found by this run, though not checked.
  void found(const std::string& path);
  // The files this run did not find, in the order of their paths, each with when it was last
  // read whole: taken by take(path, verified_at). Called after every file was told of.
  void missing(const std::function<void(const std::string&, std::int64_t)>& take);
  // Forgets the file at path.
  void forget(const std::string& path);
  // Commits the batch when it is a second old.
  void commit_if_due();
  // How many files, read whole in an earlier cycle, were yet to be read in the present one when it
  // was opened.
  std::uint64_t due_in_rotation() const { return due_in_rotation_; }
  // The present cycle, in which every file is read whole once.
  std::int64_t cycle() const { return cycle_; }
  // Commits what is left, and ends the cycle when every file this run found was read whole in it
  // and the run found every file (searched_all); the first failure to write, if any was met.
  std::optional<StateFailure> finish(bool searched_all);
  // After finish: how many files this run found are yet to be read whole in this cycle, and when
  // the least recently verified of them was last read whole (seconds since 1970).
  struct CycleSummary {
    std::uint64_t remaining = 0;
    std::optional<std::int64_t> oldest_verified;
  };
  const CycleSummary& cycle_summary() const { return cycle_summary_; }
  // The first failure to write met so far.
  const std::optional<StateFailure>& write_failure() const { return write_failure_; }

 private:
  StateStore() = default;
  // Opens a state file that was looked at and found to be Lomvik's, by its resolved name.
  static std::variant<std::unique_ptr<StateStore>, StateFailure> open_examined(
      const std::string& resolved, bool created);
  // Runs sql (statements without results); false, with the failure kept, when it fails.
  bool execute(const char* sql);
  void note_failure(int code);
  void begin_batch();
  void commit_batch();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* find_ = nullptr;
  sqlite3_stmt* remember_ = nullptr;
  sqlite3_stmt* seen_ = nullptr;
  std::int64_t cycle_ = 1;
  std::int64_t run_ = 0;
  std::uint64_t due_in_rotation_ = 0;
  CycleSummary cycle_summary_;
  bool created_ = false;
  bool in_batch_ = false;
  std::uint64_t remembered_ = 0;
  std::chrono::steady_clock::time_point batch_begun_{};
  std::optional<StateFailure> write_failure_;
};

}  // namespace lomvik
