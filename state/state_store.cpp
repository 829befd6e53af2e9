#include "state/state_store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "io/file.h"

namespace lomvik {

namespace {

// Lomvik's mark in the database header ("LOMV"), and the version of the schema below.
constexpr std::uint32_t kApplicationId = 0x4C4F4D56;
constexpr std::uint32_t kSchemaVersion = 1;

// The database header, as SQLite's file format lays it out.
constexpr std::size_t kHeaderLength = 100;
constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};
constexpr std::size_t kWriteVersionAt = 18;  // 2 in both: the file is written ahead (WAL)
constexpr std::size_t kReadVersionAt = 19;
constexpr std::uint8_t kWriteAheadVersion = 2;
constexpr std::size_t kUserVersionAt = 60;
constexpr std::size_t kApplicationIdAt = 68;
// The write-ahead journal's header opens with one of two magic numbers.
constexpr std::size_t kWalHeaderLength = 32;
constexpr std::uint32_t kWalMagic = 0x377f0682;
constexpr std::uint32_t kWalMagicBigEndianSums = 0x377f0683;

// Results are committed at most this long after they were found.
constexpr std::chrono::seconds kBatchLength{1};

constexpr char kSchema[] =
    "PRAGMA page_size=4096;"
    "PRAGMA application_id=1280265558;"  // kApplicationId
    "PRAGMA user_version=1;"             // kSchemaVersion
    "CREATE TABLE files ("
    " path TEXT PRIMARY KEY NOT NULL,"  // the data file's absolute path
    " device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT NULL,"
    " modified_ns INTEGER NOT NULL, changed_ns INTEGER NOT NULL,"
    " seal INTEGER, data_crc INTEGER,"            // the inf file's, when it could be read
    " verified_at INTEGER,"                       // seconds since 1970 of its last whole read
    " result TEXT NOT NULL,"                      // the outcome word of its last check
    " failing_since INTEGER,"                     // when its failing result was first found
    " resume_offset INTEGER NOT NULL DEFAULT 0,"  // where a read cut short stopped
    " resume_crc INTEGER NOT NULL DEFAULT 0,"     // and the CRC up to there
    " cycle INTEGER,"                             // the cycle it was last read whole in
    " seen INTEGER NOT NULL DEFAULT 0"            // the last run that found it
    ") WITHOUT ROWID;"
    // The present cycle (in which every file is read whole once), and the number of the last run.
    "CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value) WITHOUT ROWID;"
    "INSERT INTO meta VALUES ('cycle', 1), ('run', 0);";
static_assert(kApplicationId == 1280265558 && kSchemaVersion == 1);

std::uint32_t big_endian_at(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | bytes[3];
}

StateFailure refused(StateRefusal refusal, std::string detail = {}) {
  return {refusal, 0, std::move(detail)};
}

// The system's error number behind a SQLite result code, where there is one.
int system_error_of(sqlite3* db, int code) {
  if (db != nullptr) {
    if (const int error = sqlite3_system_errno(db); error != 0) return error;
  }
  switch (code & 0xff) {
    case SQLITE_READONLY:
      return EROFS;
    case SQLITE_FULL:
      return ENOSPC;
    case SQLITE_NOMEM:
      return ENOMEM;
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return EACCES;
    default:
      return EIO;
  }
}

StateFailure sqlite_failure(StateRefusal refusal, sqlite3* db, int code) {
  return {refusal, system_error_of(db, code), db != nullptr ? sqlite3_errmsg(db) : ""};
}

bool is_busy(int code) { return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED; }
bool is_damage(int code) {
  return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB;
}

// A new state, made in memory and written out whole: a file that appears under its name is
// always a whole state, and a run killed meanwhile leaves nothing behind.
std::variant<std::string, StateFailure> new_state_image() {
  sqlite3* db = nullptr;
  int code = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::variant<std::string, StateFailure> image = refused(StateRefusal::cannot_write);
  if (code == SQLITE_OK) code = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
  if (code == SQLITE_OK) {
    sqlite3_int64 size = 0;
    unsigned char* bytes = sqlite3_serialize(db, "main", &size, 0);
    if (bytes != nullptr && size >= static_cast<sqlite3_int64>(kHeaderLength)) {
      // Written ahead from its first use: a file in memory keeps its journal in memory.
      bytes[kWriteVersionAt] = kWriteAheadVersion;
      bytes[kReadVersionAt] = kWriteAheadVersion;
      image = std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    } else {
      image = StateFailure{StateRefusal::cannot_write, ENOMEM, {}};
    }
    sqlite3_free(bytes);
  } else {
    image = sqlite_failure(StateRefusal::cannot_write, db, code);
  }
  sqlite3_close(db);
  return image;
}

// Reads the first bytes of file into bytes; how many there were.
std::size_t read_start(const io::File& file, std::span<std::uint8_t> bytes) {
  const auto got = file.read_at(bytes, 0);
  return got ? *got : 0;
}

// A journal beside the state: none, or an empty one, or a write-ahead journal that is SQLite's,
// never a link. A rollback journal would be played back into the file on its first read.
std::optional<StateFailure> check_journal(const std::string& name, bool write_ahead) {
  struct stat seen {};
  if (lstat(name.c_str(), &seen) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return StateFailure{StateRefusal::cannot_open, errno, {}};
  }
  if (S_ISLNK(seen.st_mode)) return refused(StateRefusal::foreign_link, name);
  if (!S_ISREG(seen.st_mode)) return refused(StateRefusal::damaged, name + " is not a file");
  if (seen.st_size == 0) return std::nullopt;
  if (!write_ahead) return refused(StateRefusal::damaged, "a rollback journal lies beside it");
  auto file = io::File::open(name, io::Access::read, io::Blocking::never, io::Links::own_only);
  if (!file) return StateFailure{StateRefusal::cannot_open, file.error(), {}};
  std::array<std::uint8_t, kWalHeaderLength> header{};
  const std::uint32_t magic =
      read_start(*file, header) == header.size() ? big_endian_at(header.data()) : 0;
  if (magic != kWalMagic && magic != kWalMagicBigEndianSums) {
    return refused(StateRefusal::damaged, "its journal is not SQLite's");
  }
  return std::nullopt;
}

// Looks at an existing state file before SQLite opens it: it must be Lomvik's, written ahead, and
// reached through no other user's link, nor its journals. The name SQLite is to open (the file a
// link of the user's own leads to).
std::variant<std::string, StateFailure> examine_existing(const std::string& path) {
  auto file = io::File::open(path, io::Access::read, io::Blocking::never, io::Links::own_only);
  if (!file) {
    if (file.failure().problem == Problem::foreign_link) {
      return refused(StateRefusal::foreign_link, path);
    }
    return StateFailure{StateRefusal::cannot_open, file.error(), {}};
  }
  const auto info = file->info();
  if (!info) return StateFailure{StateRefusal::cannot_open, info.error(), {}};
  if (info->kind != io::FileKind::regular) return refused(StateRefusal::foreign);
  std::array<std::uint8_t, kHeaderLength> header{};
  if (read_start(*file, header) != header.size() ||
      std::memcmp(header.data(), kSqliteMagic.data(), kSqliteMagic.size()) != 0 ||
      big_endian_at(header.data() + kApplicationIdAt) != kApplicationId) {
    return refused(StateRefusal::foreign);
  }
  const std::uint32_t version = big_endian_at(header.data() + kUserVersionAt);
  if (version > kSchemaVersion) return refused(StateRefusal::newer);
  if (version != kSchemaVersion) return refused(StateRefusal::foreign);
  if (header[kWriteVersionAt] != kWriteAheadVersion ||
      header[kReadVersionAt] != kWriteAheadVersion) {
    return refused(StateRefusal::damaged, "it is not written ahead");
  }
  // The file the descriptor has open, by the path the system knows it by.
  std::string resolved = path;
  const std::string self = "/proc/self/fd/" + std::to_string(file->native_handle());
  std::array<char, 4096> target{};
  const ssize_t length = readlink(self.c_str(), target.data(), target.size());
  if (length > 0 && static_cast<std::size_t>(length) < target.size() && target[0] == '/') {
    resolved.assign(target.data(), static_cast<std::size_t>(length));
  }
  if (auto failure = check_journal(resolved + "-wal", true)) return *failure;
  if (auto failure = check_journal(resolved + "-journal", false)) return *failure;
  return resolved;
}

// The one value of a statement that gives one row.
std::variant<std::string, int> single_value(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  std::variant<std::string, int> value = code;
  if (code == SQLITE_OK) {
    code = sqlite3_step(statement);
    if (code == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      value = std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    } else {
      value = code == SQLITE_DONE ? SQLITE_ERROR : code;
    }
  }
  sqlite3_finalize(statement);
  return value;
}

}  // namespace

namespace {

// Makes a new state file at path; true when it was made, false when there is one already.
std::variant<bool, StateFailure> create_state(const std::string& path) {
  auto image = new_state_image();
  if (auto* failure = std::get_if<StateFailure>(&image)) return *failure;
  auto made = io::Folder::working().create_whole(path, std::get<std::string>(image));
  if (made) {
    if (auto closed = made->close(); !closed) {
      return StateFailure{StateRefusal::cannot_write, closed.error(), {}};
    }
    return true;
  }
  if (made.error() == EEXIST) return false;  // made by another run meanwhile
  const bool unwritable = made.error() == EROFS || made.error() == ENOSPC || made.error() == EDQUOT;
  return StateFailure{
      unwritable ? StateRefusal::cannot_write : StateRefusal::cannot_open, made.error(), {}};
}

bool is_missing(const std::variant<std::string, StateFailure>& examined) {
  const auto* failure = std::get_if<StateFailure>(&examined);
  return failure != nullptr && failure->refusal == StateRefusal::cannot_open &&
         failure->error == ENOENT;
}

// Removes the empty journal SQLite made while it looked at a state that is then refused: the
// refused file is left as it was found.
void remove_made_journal(const std::string& name) {
  struct stat seen {};
  if (lstat(name.c_str(), &seen) == 0 && S_ISREG(seen.st_mode) && seen.st_size == 0) {
    unlink(name.c_str());
  }
}

}  // namespace

std::variant<std::unique_ptr<StateStore>, StateFailure> StateStore::open(const std::string& path) {
  bool created = false;
  auto examined = examine_existing(path);
  if (is_missing(examined)) {
    auto made = create_state(path);
    if (auto* failure = std::get_if<StateFailure>(&made)) return *failure;
    created = std::get<bool>(made);
    examined = examine_existing(path);
  }
  if (auto* failure = std::get_if<StateFailure>(&examined)) return *failure;
  const std::string& resolved = std::get<std::string>(examined);
  struct stat journal {};
  const bool journal_was_there = lstat((resolved + "-wal").c_str(), &journal) == 0;
  auto opened = open_examined(resolved, created);
  // Not when another run holds the state: the journal is its own, made meanwhile.
  const auto* failure = std::get_if<StateFailure>(&opened);
  if (failure != nullptr && failure->refusal != StateRefusal::in_use && !journal_was_there) {
    remove_made_journal(resolved + "-wal");
  }
  return opened;
}

std::variant<std::unique_ptr<StateStore>, StateFailure> StateStore::open_examined(
    const std::string& resolved, bool created) {
  std::unique_ptr<StateStore> store(new StateStore());
  store->created_ = created;
  sqlite3*& db = store->db_;
  int code =
      sqlite3_open_v2(resolved.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (code != SQLITE_OK) return sqlite_failure(StateRefusal::cannot_open, db, code);
  // Nothing is written back before the state is known to be whole and Lomvik's.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  code = sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return sqlite_failure(StateRefusal::cannot_open, db, code);
  // The first read takes the lock that keeps every other run out.
  const auto checked = single_value(db, "PRAGMA quick_check");
  if (const int* failed = std::get_if<int>(&checked)) {
    if (is_busy(*failed)) return refused(StateRefusal::in_use);
    if (is_damage(*failed)) return sqlite_failure(StateRefusal::damaged, db, *failed);
    return sqlite_failure(StateRefusal::cannot_open, db, *failed);
  }
  if (std::get<std::string>(checked) != "ok") {
    return refused(StateRefusal::damaged, std::get<std::string>(checked));
  }
  // The journal may have held another first page.
  const auto application = single_value(db, "PRAGMA application_id");
  const auto version = single_value(db, "PRAGMA user_version");
  if (application != decltype(application)(std::to_string(kApplicationId)) ||
      version != decltype(version)(std::to_string(kSchemaVersion))) {
    return refused(StateRefusal::foreign);
  }
  if (single_value(db, "PRAGMA journal_mode") != std::variant<std::string, int>("wal")) {
    return refused(StateRefusal::damaged, "it is not written ahead");
  }
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  // A state that cannot be written is found now, before any file is read.
  code = sqlite3_exec(db,
                      "PRAGMA synchronous=NORMAL;"
                      "INSERT OR REPLACE INTO meta VALUES ('opened', strftime('%s', 'now'));"
                      "UPDATE meta SET value = value + 1 WHERE key = 'run'",
                      nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) {
    if (is_busy(code)) return refused(StateRefusal::in_use);
    StateFailure failure = sqlite_failure(StateRefusal::cannot_write, db, code);
    // A file SQLite opened for reading alone: why it could not be opened for writing.
    if ((code & 0xff) == SQLITE_READONLY && access(resolved.c_str(), W_OK) != 0) {
      failure.error = errno;
    }
    return failure;
  }
  const auto count = single_value(db, "SELECT count(*) FROM files");
  const auto cycle = single_value(db, "SELECT value FROM meta WHERE key = 'cycle'");
  const auto run = single_value(db, "SELECT value FROM meta WHERE key = 'run'");
  const auto due = single_value(db,
                                "SELECT count(*) FROM files WHERE cycle < (SELECT value FROM meta"
                                " WHERE key = 'cycle')");
  for (const auto* value : {&count, &cycle, &run, &due}) {
    if (const int* failed = std::get_if<int>(value)) {
      return sqlite_failure(StateRefusal::damaged, db, *failed);
    }
  }
  store->remembered_ = std::stoull(std::get<std::string>(count));
  store->cycle_ = std::stoll(std::get<std::string>(cycle));
  store->run_ = std::stoll(std::get<std::string>(run));
  store->due_in_rotation_ = std::stoull(std::get<std::string>(due));
  code = sqlite3_prepare_v3(db,
                            "SELECT device, inode, size, modified_ns, changed_ns, seal, data_crc,"
                            " verified_at, result, failing_since, cycle, resume_offset,"
                            " resume_crc FROM files WHERE path = ?",
                            -1, SQLITE_PREPARE_PERSISTENT, &store->find_, nullptr);
  if (code == SQLITE_OK) {
    code = sqlite3_prepare_v3(db,
                              // An existing row is changed in place.
                              "INSERT INTO files (path, device, inode, size,"
                              " modified_ns, changed_ns, seal, data_crc, verified_at, result,"
                              " failing_since, cycle, resume_offset, resume_crc, seen)"
                              " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                              " ON CONFLICT (path) DO UPDATE SET device = excluded.device,"
                              " inode = excluded.inode, size = excluded.size,"
                              " modified_ns = excluded.modified_ns,"
                              " changed_ns = excluded.changed_ns, seal = excluded.seal,"
                              " data_crc = excluded.data_crc, verified_at = excluded.verified_at,"
                              " result = excluded.result, failing_since = excluded.failing_since,"
                              " cycle = excluded.cycle, resume_offset = excluded.resume_offset,"
                              " resume_crc = excluded.resume_crc, seen = excluded.seen",
                              -1, SQLITE_PREPARE_PERSISTENT, &store->remember_, nullptr);
  }
  if (code == SQLITE_OK) {
    code = sqlite3_prepare_v3(db,
                              "INSERT INTO files (path, device, inode, size, modified_ns,"
                              " changed_ns, result, seen) VALUES (?, 0, 0, 0, 0, 0, 'unchecked', ?)"
                              " ON CONFLICT (path) DO UPDATE SET seen = excluded.seen",
                              -1, SQLITE_PREPARE_PERSISTENT, &store->seen_, nullptr);
  }
  if (code != SQLITE_OK) return sqlite_failure(StateRefusal::damaged, db, code);
  return store;
}

StateStore::~StateStore() {
  if (in_batch_) commit_batch();
  sqlite3_finalize(find_);
  sqlite3_finalize(remember_);
  sqlite3_finalize(seen_);
  sqlite3_close(db_);
}

bool StateStore::execute(const char* sql) {
  const int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (code == SQLITE_OK) return true;
  note_failure(code);
  return false;
}

void StateStore::note_failure(int code) {
  if (!write_failure_) write_failure_ = sqlite_failure(StateRefusal::cannot_write, db_, code);
}

void StateStore::begin_batch() {
  if (in_batch_ || write_failure_) return;
  in_batch_ = execute("BEGIN");
  batch_begun_ = std::chrono::steady_clock::now();
}

void StateStore::commit_batch() {
  if (!in_batch_) return;
  in_batch_ = false;
  if (!execute("COMMIT")) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::optional<RememberedFile> StateStore::find(const std::string& path) {
  sqlite3_reset(find_);
  sqlite3_bind_text(find_, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(find_) != SQLITE_ROW) return std::nullopt;
  RememberedFile file;
  file.device = static_cast<std::uint64_t>(sqlite3_column_int64(find_, 0));
  file.inode = static_cast<std::uint64_t>(sqlite3_column_int64(find_, 1));
  file.size = static_cast<std::uint64_t>(sqlite3_column_int64(find_, 2));
  file.modified_ns = sqlite3_column_int64(find_, 3);
  file.changed_ns = sqlite3_column_int64(find_, 4);
  if (sqlite3_column_type(find_, 5) != SQLITE_NULL) {
    file.seal = static_cast<CrcValue>(sqlite3_column_int(find_, 5));
  }
  if (sqlite3_column_type(find_, 6) != SQLITE_NULL) {
    file.data_crc = static_cast<CrcValue>(sqlite3_column_int(find_, 6));
  }
  file.verified_at = sqlite3_column_int64(find_, 7);
  const unsigned char* result = sqlite3_column_text(find_, 8);
  if (result != nullptr) file.result = reinterpret_cast<const char*>(result);
  file.failing_since = sqlite3_column_int64(find_, 9);
  file.cycle = sqlite3_column_int64(find_, 10);
  file.resume_offset = static_cast<std::uint64_t>(sqlite3_column_int64(find_, 11));
  file.resume_crc = static_cast<CrcValue>(sqlite3_column_int(find_, 12));
  sqlite3_reset(find_);
  return file;
}

void StateStore::remember(const std::string& path, const RememberedFile& file) {
  begin_batch();
  if (!in_batch_) return;
  sqlite3_stmt* const s = remember_;
  sqlite3_reset(s);
  sqlite3_bind_text(s, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(file.device));
  sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(file.inode));
  sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(file.size));
  sqlite3_bind_int64(s, 5, file.modified_ns);
  sqlite3_bind_int64(s, 6, file.changed_ns);
  if (file.seal) {
    sqlite3_bind_int(s, 7, *file.seal);
  } else {
    sqlite3_bind_null(s, 7);
  }
  if (file.data_crc) {
    sqlite3_bind_int(s, 8, *file.data_crc);
  } else {
    sqlite3_bind_null(s, 8);
  }
  if (file.verified_at != 0) {
    sqlite3_bind_int64(s, 9, file.verified_at);
  } else {
    sqlite3_bind_null(s, 9);
  }
  sqlite3_bind_text(s, 10, file.result.data(), static_cast<int>(file.result.size()),
                    SQLITE_TRANSIENT);
  if (file.failing_since != 0) {
    sqlite3_bind_int64(s, 11, file.failing_since);
  } else {
    sqlite3_bind_null(s, 11);
  }
  if (file.cycle != 0) {
    sqlite3_bind_int64(s, 12, file.cycle);
  } else {
    sqlite3_bind_null(s, 12);
  }
  sqlite3_bind_int64(s, 13, static_cast<sqlite3_int64>(file.resume_offset));
  sqlite3_bind_int(s, 14, file.resume_crc);
  sqlite3_bind_int64(s, 15, run_);
  if (const int code = sqlite3_step(s); code != SQLITE_DONE) note_failure(code);
  sqlite3_reset(s);
}

void StateStore::found(const std::string& path) {
  begin_batch();
  if (!in_batch_) return;
  sqlite3_reset(seen_);
  sqlite3_bind_text(seen_, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(seen_, 2, run_);
  if (const int code = sqlite3_step(seen_); code != SQLITE_DONE) note_failure(code);
  sqlite3_reset(seen_);
}

void StateStore::missing(const std::function<void(const std::string&, std::int64_t)>& take) {
  sqlite3_stmt* statement = nullptr;
  int code =
      sqlite3_prepare_v2(db_, "SELECT path, verified_at FROM files WHERE seen < ? ORDER BY path",
                         -1, &statement, nullptr);
  if (code == SQLITE_OK) {
    sqlite3_bind_int64(statement, 1, run_);
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
      const auto* path = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      take(path != nullptr ? path : "", sqlite3_column_int64(statement, 1));
    }
    if (code == SQLITE_DONE) code = SQLITE_OK;
  }
  sqlite3_finalize(statement);
  if (code != SQLITE_OK) note_failure(code);
}

void StateStore::forget(const std::string& path) {
  begin_batch();
  if (!in_batch_) return;
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(db_, "DELETE FROM files WHERE path = ?", -1, &statement, nullptr);
  if (code == SQLITE_OK) {
    sqlite3_bind_text(statement, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
    code = sqlite3_step(statement) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db_);
  }
  sqlite3_finalize(statement);
  if (code != SQLITE_OK) note_failure(code);
}

void StateStore::commit_if_due() {
  if (in_batch_ && std::chrono::steady_clock::now() - batch_begun_ >= kBatchLength) {
    commit_batch();
  }
}

std::optional<StateFailure> StateStore::finish(bool searched_all) {
  commit_batch();
  if (write_failure_) return write_failure_;
  const std::string run = std::to_string(run_);
  const std::string cycle = std::to_string(cycle_);
  const auto remaining = single_value(
      db_, ("SELECT count(*) FROM files WHERE seen = " + run + " AND coalesce(cycle, 0) < " + cycle)
               .c_str());
  const auto found = single_value(db_, ("SELECT count(*) FROM files WHERE seen = " + run).c_str());
  const auto oldest =
      single_value(db_, ("SELECT min(verified_at) FROM files WHERE seen = " + run).c_str());
  for (const auto* value : {&remaining, &found, &oldest}) {
    if (const int* failed = std::get_if<int>(value)) {
      note_failure(*failed);
      return write_failure_;
    }
  }
  cycle_summary_.remaining = std::stoull(std::get<std::string>(remaining));
  if (!std::get<std::string>(oldest).empty()) {
    cycle_summary_.oldest_verified = std::stoll(std::get<std::string>(oldest));
  }
  // Every file found was read whole in this cycle: the next run begins the next.
  if (searched_all && cycle_summary_.remaining == 0 && std::get<std::string>(found) != "0") {
    execute("UPDATE meta SET value = value + 1 WHERE key = 'cycle'");
  }
  return write_failure_;
}

}  // namespace lomvik
