// The C interface (lomvik.h) over the library: every call catches whatever the library throws, so
// that only plain values cross it. The structs that cross it are read and written as far as the
// caller's size covers; the shared library keeps 1.0's functions, whose structs had no size, for
// the programs built against 1.0 (capi/lomvik_1_0.h).
#include "capi/lomvik.h"

#include <lomvik/inf/one_file.h>
#include <lomvik/inf/outcome.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "crc/crc16.h"
#include "crc/crc16_internal.h"
#include "engine/folder_engine.h"
#include "engine/merge.h"
#include "engine/run_output.h"
#include "io/file.h"
#include "vocabulary/words.h"
#ifdef LOMVIK_KEEP_1_0
#include "capi/lomvik_1_0.h"
#endif

namespace {

using lomvik::FileOutcome;
using lomvik::Outcome;
using lomvik::Problem;
using lomvik::StampMode;
using lomvik::Subject;

// The C values are the C++ ones: a change to either breaks the build, not the callers.
static_assert(LOMVIK_OUTCOME_COUNT == lomvik::kOutcomeCount);
static_assert(LOMVIK_MOST_WORKERS == lomvik::kMostWorkersAllowed);
static_assert(static_cast<int>(LOMVIK_OUTCOME_UNWRITABLE) == static_cast<int>(Outcome::unwritable));
static_assert(static_cast<int>(LOMVIK_OUTCOME_REMOVED) == static_cast<int>(Outcome::removed));
static_assert(static_cast<int>(LOMVIK_OUTCOME_VIEWED) == static_cast<int>(Outcome::viewed));
static_assert(static_cast<int>(LOMVIK_OUTCOME_SEAL_MISMATCH) ==
              static_cast<int>(Outcome::seal_mismatch));
static_assert(static_cast<int>(LOMVIK_PROBLEM_OUT_OF_MEMORY) ==
              static_cast<int>(Problem::out_of_memory));
static_assert(static_cast<int>(LOMVIK_PROBLEM_CANCELLED) == static_cast<int>(Problem::cancelled));
static_assert(static_cast<int>(LOMVIK_PROBLEM_CANNOT_WRITE) ==
              static_cast<int>(Problem::cannot_write));
static_assert(static_cast<int>(LOMVIK_SUBJECT_FOLDER) == static_cast<int>(Subject::folder));
static_assert(static_cast<int>(LOMVIK_MODE_SHOW_SEAL) == static_cast<int>(StampMode::show_seal));
static_assert(static_cast<int>(LOMVIK_MODE_RESEAL) == static_cast<int>(StampMode::reseal));
static_assert(sizeof(static_cast<lomvik_summary*>(nullptr)->counts) / sizeof(std::uint64_t) >=
              LOMVIK_OUTCOME_COUNT);

// The value of an enum a C caller gave: any int is one in C, while C++ may take only the values of
// its enumerators' range for it, so it is read as the int it is, never as the enum.
template <typename Enum>
int raw(const Enum& value) {
  static_assert(sizeof(Enum) == sizeof(int));
  int read;
  std::memcpy(&read, &value, sizeof read);
  return read;
}

bool valid_mode(int mode) { return mode >= LOMVIK_MODE_UPDATE && mode <= LOMVIK_MODE_SHOW_SEAL; }

// The words of the vocabulary that the programs do not print, in the order of the enums: the names
// of the C++ library's enumerators.
constexpr std::array<const char*, static_cast<std::size_t>(Problem::cancelled) + 1> kProblemWords =
    {"none",         "read_failed",  "ended_early",   "changed",  "not_regular",
     "broken_link",  "foreign_link", "locked",        "is_data",  "replaced",
     "cannot_write", "folder_moved", "out_of_memory", "cancelled"};
constexpr std::array<const char*, static_cast<std::size_t>(Subject::folder) + 1> kSubjectWords = {
    "data", "inf", "folder"};
constexpr std::array<const char*, static_cast<std::size_t>(StampMode::show_seal) + 1> kModeWords = {
    "update",    "create",    "reseal",        "stamp_in_place",
    "stamp_new", "seal_only", "show_data_crc", "show_seal"};

// A state's refusal is its lomvik_state_error less one.
static_assert(static_cast<int>(lomvik::StateRefusal::foreign) + 1 == LOMVIK_STATE_FOREIGN &&
              static_cast<int>(lomvik::StateRefusal::newer) + 1 == LOMVIK_STATE_NEWER &&
              static_cast<int>(lomvik::StateRefusal::damaged) + 1 == LOMVIK_STATE_DAMAGED &&
              static_cast<int>(lomvik::StateRefusal::in_use) + 1 == LOMVIK_STATE_IN_USE &&
              static_cast<int>(lomvik::StateRefusal::foreign_link) + 1 ==
                  LOMVIK_STATE_FOREIGN_LINK &&
              static_cast<int>(lomvik::StateRefusal::cannot_open) + 1 == LOMVIK_STATE_CANNOT_OPEN &&
              static_cast<int>(lomvik::StateRefusal::cannot_write) + 1 ==
                  LOMVIK_STATE_CANNOT_WRITE);

template <std::size_t count>
const char* word(const std::array<const char*, count>& words, int value) {
  return value >= 0 && static_cast<std::size_t>(value) < count ? words[value] : "";
}

// --- structs that grow ---------------------------------------------------------------------------
//
// Each struct begins with its size as the caller's header lays it out. The least is the size of
// the struct of 1.1, the first with a size, as far as its last field: a struct whose size is less
// was never initialised. A field added later goes at the end, and begins at or after the end of
// every earlier struct, padding included (lomvik_stamp_options ends in padding on 64-bit systems:
// a field after it is placed past that padding), so that no earlier size covers it.

#define LOMVIK_END_OF(type, field) (offsetof(type, field) + sizeof(type::field))

template <typename Struct>
constexpr std::size_t kFirstSize = 0;
template <>
constexpr std::size_t kFirstSize<lomvik_stamp_options> = LOMVIK_END_OF(lomvik_stamp_options,
                                                                       dry_run);
template <>
constexpr std::size_t kFirstSize<lomvik_tree_options> = LOMVIK_END_OF(lomvik_tree_options,
                                                                      exclude_count);
template <>
constexpr std::size_t kFirstSize<lomvik_result> = LOMVIK_END_OF(lomvik_result, inf_size);
template <>
constexpr std::size_t kFirstSize<lomvik_summary> = LOMVIK_END_OF(lomvik_summary, durability_error);

static_assert(offsetof(lomvik_stamp_options, size) == 0 &&
              offsetof(lomvik_tree_options, size) == 0 && offsetof(lomvik_result, size) == 0 &&
              offsetof(lomvik_summary, size) == 0);

// Whether the caller's struct has a size this library can take.
template <typename Struct>
bool sized(const Struct& given) {
  return given.size >= kFirstSize<Struct>;
}

// The caller's struct as this library lays it out: its fields as far as its size covers, the
// defaults (0) beyond. false for a struct without its size, and, with unknown_must_be_0, for one
// that gives a field this library does not know a value other than 0.
template <typename Struct>
bool read_in(const Struct& given, bool unknown_must_be_0, Struct& read) {
  if (!sized(given)) return false;
  const std::size_t size = given.size;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&given);
  if (unknown_must_be_0 && size > sizeof(Struct) &&
      std::any_of(bytes + sizeof(Struct), bytes + size, [](unsigned char b) { return b != 0; })) {
    return false;
  }
  read = Struct{};
  std::memcpy(&read, bytes, std::min(size, sizeof(Struct)));
  read.size = sizeof(Struct);
  return true;
}

// Writes made into the caller's struct (sized) as far as its size covers, fields this library does
// not know as 0; the size is left as it is.
template <typename Struct>
void write_out(const Struct& made, Struct& to) {
  const std::size_t size = to.size;
  constexpr std::size_t skip = sizeof(made.size);
  auto* bytes = reinterpret_cast<unsigned char*>(&to);
  std::memcpy(bytes + skip, reinterpret_cast<const unsigned char*>(&made) + skip,
              std::min(size, sizeof(Struct)) - skip);
  if (size > sizeof(Struct)) std::memset(bytes + sizeof(Struct), 0, size - sizeof(Struct));
}

bool valid_result(const lomvik_result& result) {
  const int outcome = raw(result.outcome);
  const int problem = raw(result.problem);
  const int subject = raw(result.subject);
  return outcome >= 0 && outcome < LOMVIK_OUTCOME_COUNT && problem >= 0 &&
         problem <= LOMVIK_PROBLEM_CANCELLED && subject >= 0 && subject <= LOMVIK_SUBJECT_FOLDER;
}

void to_c(const FileOutcome& from, bool dry_run, lomvik_result& to) {
  to = lomvik_result{};
  to.size = sizeof to;
  to.outcome = static_cast<lomvik_outcome>(from.outcome);
  to.problem = static_cast<lomvik_problem>(from.problem);
  to.subject = static_cast<lomvik_subject>(from.subject);
  to.error = from.error;
  const auto take = [&to](const std::optional<lomvik::CrcValue>& crc, lomvik_crc_value& field,
                          unsigned flag) {
    if (crc) {
      field = *crc;
      to.known |= flag;
    }
  };
  take(from.seal, to.seal, LOMVIK_KNOWN_SEAL);
  take(from.inf_body_crc, to.inf_body_crc, LOMVIK_KNOWN_INF_BODY_CRC);
  take(from.stamped_data_crc, to.stamped_data_crc, LOMVIK_KNOWN_STAMPED_DATA_CRC);
  take(from.data_crc, to.data_crc, LOMVIK_KNOWN_DATA_CRC);
  if (from.modified_after_stamp) {
    to.modified_after_stamp = *from.modified_after_stamp ? 1 : 0;
    to.known |= LOMVIK_KNOWN_MODIFIED_AFTER_STAMP;
  }
  to.written = from.written ? 1 : 0;
  to.dry_run = dry_run ? 1 : 0;
  to.inf_size = from.inf_size;
  to.ownership_lost = from.ownership_kept ? 0 : 1;
}

FileOutcome from_c(const lomvik_result& from) {
  FileOutcome to;
  to.outcome = static_cast<Outcome>(raw(from.outcome));
  to.problem = static_cast<Problem>(raw(from.problem));
  to.subject = static_cast<Subject>(raw(from.subject));
  to.error = from.error;
  if (from.known & LOMVIK_KNOWN_SEAL) to.seal = from.seal;
  if (from.known & LOMVIK_KNOWN_INF_BODY_CRC) to.inf_body_crc = from.inf_body_crc;
  if (from.known & LOMVIK_KNOWN_STAMPED_DATA_CRC) to.stamped_data_crc = from.stamped_data_crc;
  if (from.known & LOMVIK_KNOWN_DATA_CRC) to.data_crc = from.data_crc;
  if (from.known & LOMVIK_KNOWN_MODIFIED_AFTER_STAMP) {
    to.modified_after_stamp = from.modified_after_stamp != 0;
  }
  to.written = from.written != 0;
  to.inf_size = from.inf_size;
  to.ownership_kept = from.ownership_lost == 0;
  return to;
}

// What is left of a call that ran out of memory: the file could not be done, as the programs say
// it ("FAILED out of memory").
void out_of_memory(lomvik_result& result) {
  result = lomvik_result{};
  result.size = sizeof result;
  result.outcome = LOMVIK_OUTCOME_UNREADABLE;
  result.problem = LOMVIK_PROBLEM_OUT_OF_MEMORY;
}

// One file through the library, whatever it throws turned into a result (path and result are
// given, the result sized).
template <typename Work>
lomvik_result one_file(const char* path, Work work) {
  lomvik_result result;
  try {
    to_c(work(std::string(path)), false, result);
  } catch (...) {
    // The library reports every failure of a file in its result; what it throws is a want of
    // memory (std::bad_alloc, or a thread or lock it could not have).
    out_of_memory(result);
  }
  return result;
}

// A call on one file, its result written into the caller's.
template <typename Work>
int one_file_call(const char* path, lomvik_result* result, Work work) {
  if (path == nullptr || result == nullptr || !sized(*result)) return LOMVIK_ERROR_ARGUMENT;
  write_out(one_file(path, work), *result);
  return LOMVIK_DONE;
}

int stamp(const char* path, const lomvik_stamp_options* options, lomvik_result* result) {
  lomvik::StampOptions settings;
  if (options != nullptr) {
    lomvik_stamp_options given;
    if (!read_in(*options, true, given)) return LOMVIK_ERROR_ARGUMENT;
    const int mode = raw(given.mode);
    if (!valid_mode(mode)) return LOMVIK_ERROR_ARGUMENT;
    settings.mode = static_cast<StampMode>(mode);
    settings.force = given.force != 0;
    settings.dry_run = given.dry_run != 0;
    if (given.cancel != nullptr) {
      settings.cancelled = [cancel = given.cancel, context = given.cancel_context] {
        return cancel(context) != 0;
      };
    }
  }
  if (path == nullptr || result == nullptr || !sized(*result)) return LOMVIK_ERROR_ARGUMENT;
  lomvik_result made = one_file(
      path, [&settings](const std::string& name) { return lomvik::stamp_file(name, settings); });
  // As a folder run marks it: what would have been written, was not.
  made.dry_run = lomvik::marked_dry_run(settings.dry_run, static_cast<Outcome>(made.outcome));
  write_out(made, *result);
  return LOMVIK_DONE;
}

int check(const char* path, lomvik_cancel_callback cancel, void* context, lomvik_result* result) {
  return one_file_call(path, result, [cancel, context](const std::string& name) {
    if (cancel == nullptr) return lomvik::check_file(name);
    return lomvik::check_file(name, [cancel, context] { return cancel(context) != 0; });
  });
}

int crc_of_file(const char* path, lomvik_result* result) {
  return one_file_call(path, result, [](const std::string& name) {
    return lomvik::stamp_file(name, {StampMode::show_data_crc, false, false});
  });
}

long reason(const lomvik_result* result, const char* name, char* buffer, std::size_t size) {
  if (result == nullptr || name == nullptr || (buffer == nullptr && size != 0)) {
    return LOMVIK_ERROR_ARGUMENT;
  }
  lomvik_result given;
  if (!read_in(*result, false, given) || !valid_result(given)) return LOMVIK_ERROR_ARGUMENT;
  const int value = raw(given.outcome);
  std::string text;
  try {
    if (lomvik::is_failure(static_cast<Outcome>(value))) {
      text = lomvik::reason_text(from_c(given), name);
    }
  } catch (...) {
    return LOMVIK_ERROR_MEMORY;
  }
  if (size != 0) {
    const std::size_t copied = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
  }
  return static_cast<long>(text.size());
}

// The status of a check run: the summary's, but a shard that holds no file is no run without files.
int run_status(const lomvik::RunSummary& summary, const lomvik::Shard& shard) {
  return summary.status(shard.given() && summary.found_nothing());
}

// A run's report file: its lines written as they come, at the end of what was written. Whether
// every write succeeded is told at the end.
class Report {
 public:
  static std::optional<Report> open(const char* name) {
    auto file =
        lomvik::io::File::open(name, lomvik::io::Access::write, lomvik::io::Blocking::never);
    if (!file || !file->resize(0)) return std::nullopt;
    return Report(std::move(*file));
  }
  void write(const std::string& line) {
    if (!ok_) return;
    ok_ = static_cast<bool>(file_.write_at({line.data(), line.size()}, offset_));
    offset_ += line.size();
  }
  bool written() const { return ok_; }

 private:
  explicit Report(lomvik::io::File file) : file_(std::move(file)) {}
  lomvik::io::File file_;
  std::uint64_t offset_ = 0;
  bool ok_ = true;
};

// The one thing of a run's progress a caller of the C interface is told: its total, once the
// search has counted it (ahead of the work, on a thread of its own, with count_ahead).
class TotalObserver final : public lomvik::ProgressObserver {
 public:
  using Callback = void (*)(void* context, std::uint64_t results);
  TotalObserver(Callback callback, void* context, bool ahead)
      : callback_(callback), context_(context), ahead_(ahead) {}
  std::atomic<std::uint64_t>& bytes_read() override { return bytes_read_; }
  bool wants_sizes() const override { return ahead_; }
  void file_found(std::uint64_t) override {}
  void set_total(std::uint64_t files) override { callback_(context_, files); }
  void file_started(std::string_view) override {}
  void file_finished(std::string_view) override {}
  void item_done() override {}

 private:
  Callback callback_;
  void* context_;
  bool ahead_;
  std::atomic<std::uint64_t> bytes_read_{0};
};

int run_tree(lomvik::Job job, const char* const* paths, std::size_t path_count,
             const lomvik_tree_options* options, lomvik_tree_callback callback, void* context,
             lomvik_summary* summary) {
  if (summary != nullptr) {
    if (!sized(*summary)) return LOMVIK_ERROR_ARGUMENT;
    lomvik_summary none{};
    none.size = sizeof none;
    write_out(none, *summary);
  }
  if (paths == nullptr && path_count != 0) return LOMVIK_ERROR_ARGUMENT;
  lomvik_tree_options given{};
  given.size = sizeof given;
  if (options != nullptr && !read_in(*options, true, given)) return LOMVIK_ERROR_ARGUMENT;
  if (given.excludes == nullptr && given.exclude_count != 0) return LOMVIK_ERROR_ARGUMENT;
  const int mode = raw(given.mode);
  if (job == lomvik::Job::stamp) {
    if (mode != LOMVIK_MODE_UPDATE && mode != LOMVIK_MODE_CREATE && mode != LOMVIK_MODE_RESEAL) {
      return LOMVIK_ERROR_ARGUMENT;
    }
    if (given.unstamped != 0 || given.shard_count != 0 || given.shard_index != 0 ||
        given.run_id != nullptr || given.report != nullptr) {
      return LOMVIK_ERROR_ARGUMENT;
    }
  } else if (mode != LOMVIK_MODE_UPDATE || given.force != 0 || given.dry_run != 0) {
    return LOMVIK_ERROR_ARGUMENT;
  }
  for (std::size_t i = 0; i < path_count; ++i) {
    if (paths[i] == nullptr || paths[i][0] == '\0') return LOMVIK_ERROR_ARGUMENT;
  }
  for (std::size_t i = 0; i < given.exclude_count; ++i) {
    if (given.excludes[i] == nullptr || given.excludes[i][0] == '\0') return LOMVIK_ERROR_ARGUMENT;
  }
  if (given.shard_count != 0 ? given.shard_index == 0 || given.shard_index > given.shard_count
                             : given.shard_index != 0) {
    return LOMVIK_ERROR_ARGUMENT;
  }
  if ((given.run_id != nullptr && given.run_id[0] == '\0') ||
      (given.report != nullptr && given.report[0] == '\0')) {
    return LOMVIK_ERROR_ARGUMENT;
  }
  const bool has_state = given.state != nullptr;
  if ((has_state && (job != lomvik::Job::check || given.state[0] == '\0')) ||
      (!has_state &&
       (given.max_bytes != 0 || given.max_duration != 0 || given.forget_missing != 0))) {
    return LOMVIK_ERROR_ARGUMENT;
  }
#ifndef LOMVIK_HAS_STATE
  if (has_state) return LOMVIK_ERROR_ARGUMENT;  // built without SQLite
#else
  std::unique_ptr<lomvik::StateStore> state;
  if (has_state) {
    auto opened = lomvik::StateStore::open(given.state);
    if (auto* failure = std::get_if<lomvik::StateFailure>(&opened)) {
      if (summary != nullptr) {
        lomvik_summary made{};
        made.size = sizeof made;
        made.status = 2;
        made.durable = 1;
        made.oldest_verified = -1;
        made.state_error = static_cast<int>(failure->refusal) + 1;
        made.state_errno = failure->error;
        write_out(made, *summary);
      }
      return LOMVIK_ERROR_STATE;
    }
    state = std::move(std::get<std::unique_ptr<lomvik::StateStore> >(opened));
  }
#endif

  lomvik::RunSummary done;
  const lomvik::Shard shard{given.shard_index, given.shard_count};
  // Set when the callback asks the run to stop: the engine hands nothing more on and ends.
  std::atomic<bool> stop{false};
  int status = LOMVIK_DONE;
  try {
    lomvik::EngineSettings settings;
    settings.job = job;
    settings.stamp.mode = static_cast<StampMode>(mode);
    settings.stamp.force = given.force != 0;
    settings.stamp.dry_run = given.dry_run != 0;
    settings.unstamped = given.unstamped != 0;
    settings.ignore_missing = given.ignore_missing != 0;
    settings.most_workers = given.most_workers;
    settings.excludes.assign(given.excludes, given.excludes + given.exclude_count);
    settings.shard = {given.shard_index, given.shard_count};
    settings.stop = &stop;
#ifdef LOMVIK_HAS_STATE
    settings.state = state.get();
    settings.forget_missing = given.forget_missing != 0;
    if (given.max_bytes != 0) settings.max_bytes = given.max_bytes;
    if (given.max_duration != 0) {
      constexpr std::uint64_t kMostSeconds = std::uint64_t{100} * 366 * 86400;
      settings.max_duration = std::chrono::seconds(
          static_cast<std::int64_t>(std::min(given.max_duration, kMostSeconds)));
    }
#endif
    if (given.cancel != nullptr) {
      settings.cancelled = [cancel = given.cancel, context = given.cancel_context, &stop] {
        if (cancel(context) == 0) return false;
        stop = true;
        return true;
      };
    }
    const std::vector<std::string> named(paths, paths + path_count);
    std::optional<Report> report;
    if (given.report != nullptr) {
      report = Report::open(given.report);
      if (!report) return LOMVIK_ERROR_SYSTEM;
    }
    lomvik::RunSummary so_far;
    const lomvik::RecordSink sink = [&](const lomvik::Record& record) {
      so_far.add(record.outcome.outcome);
      if (report) report->write(lomvik::json_line(record));
      if (callback == nullptr) return;
      lomvik_result result;
      to_c(record.outcome, record.dry_run, result);
      if (callback(context, record.name.c_str(), &result) != 0) stop = true;
    };
    try {
      std::optional<TotalObserver> total;
      if (given.total != nullptr) {
        total.emplace(given.total, given.total_context, given.count_ahead != 0);
      }
      done = lomvik::run_folder_engine(named, settings, sink, total ? &*total : nullptr);
    } catch (const std::bad_alloc&) {
      status = LOMVIK_ERROR_MEMORY;
      done = so_far;
    } catch (...) {
      status = LOMVIK_ERROR_SYSTEM;
      done = so_far;
    }
    // A report ends with its summary only when the run did: a report without one is a run that
    // did not end, which a merge refuses.
    if (report && status == LOMVIK_DONE && !stop) {
      constexpr lomvik::Outcome kCheckOutcomes[] = {
          lomvik::Outcome::ok,     lomvik::Outcome::seal_mismatch, lomvik::Outcome::damaged,
          lomvik::Outcome::stale,  lomvik::Outcome::malformed,     lomvik::Outcome::unstamped,
          lomvik::Outcome::orphan, lomvik::Outcome::unreadable};
      lomvik::SummaryFacts facts;
      facts.outcomes = kCheckOutcomes;
      facts.status = run_status(done, settings.shard);
      facts.program = "Lomvik-check";
      facts.version = LOMVIK_VERSION_STRING;
      facts.paths = named;
      if (given.run_id != nullptr) facts.run_id = given.run_id;
      facts.shard = settings.shard;
      report->write(lomvik::json_summary(done, facts));
      if (!report->written()) status = LOMVIK_ERROR_SYSTEM;
    }
  } catch (const std::bad_alloc&) {
    status = LOMVIK_ERROR_MEMORY;
  } catch (...) {
    status = LOMVIK_ERROR_SYSTEM;
  }
  if (stop) status = LOMVIK_STOPPED;
  if (summary != nullptr) {
    lomvik_summary made{};
    made.size = sizeof made;
    for (std::size_t i = 0; i < lomvik::kOutcomeCount; ++i) made.counts[i] = done.counts[i];
    made.files = done.files;
    made.failed = done.failed;
    made.severity = done.severity;
    made.durable = done.durability.empty() ? 1 : 0;
    made.durability_error = done.durability.empty() ? 0 : done.durability.front().error;
    made.status = status != LOMVIK_DONE ? 2 : run_status(done, shard);
    made.expected = done.expected;
    made.verified = done.verified;
    made.complete = done.complete && status == LOMVIK_DONE ? 1 : 0;
    made.oldest_verified = -1;
    if (done.cycle) {
      made.remaining = done.cycle->remaining;
      if (done.cycle->oldest_verified) made.oldest_verified = *done.cycle->oldest_verified;
    }
    made.limit_reached = done.limit_reached ? 1 : 0;
    if (done.state_failure) {
      made.state_error = static_cast<int>(done.state_failure->refusal) + 1;
      made.state_errno = done.state_failure->error;
    }
    write_out(made, *summary);
  }
  return status;
}

int merge(const char* const* reports, std::size_t report_count, lomvik_summary* summary,
          char* reason, std::size_t reason_size) {
  if (summary != nullptr) {
    if (!sized(*summary)) return LOMVIK_ERROR_ARGUMENT;
    lomvik_summary none{};
    none.size = sizeof none;
    none.status = 2;
    write_out(none, *summary);
  }
  if (reason != nullptr && reason_size > 0) reason[0] = '\0';
  if (reports == nullptr || report_count == 0) return LOMVIK_ERROR_ARGUMENT;
  for (std::size_t i = 0; i < report_count; ++i) {
    if (reports[i] == nullptr || reports[i][0] == '\0') return LOMVIK_ERROR_ARGUMENT;
  }
  const std::vector<std::string> names(reports, reports + report_count);
  const lomvik::MergeResult result = lomvik::merge_reports(names);
  if (!result.merged) {
    if (reason != nullptr && reason_size > 0) {
      const std::string text =
          (result.refusal.report.empty() ? std::string() : result.refusal.report + ": ") +
          result.refusal.reason;
      std::snprintf(reason, reason_size, "%s", text.c_str());
    }
    return LOMVIK_REFUSED;
  }
  if (summary != nullptr) {
    const lomvik::MergedRun& run = *result.merged;
    lomvik_summary made{};
    made.size = sizeof made;
    for (std::size_t i = 0; i < lomvik::kOutcomeCount; ++i) made.counts[i] = run.summary.counts[i];
    made.files = run.summary.files;
    made.failed = run.summary.failed;
    made.severity = run.summary.severity;
    made.status = run.status;
    made.durable = 1;
    made.expected = run.summary.expected;
    made.verified = run.verified;
    made.complete = run.summary.complete ? 1 : 0;
    write_out(made, *summary);
  }
  return LOMVIK_DONE;
}

}  // namespace

extern "C" {

unsigned lomvik_version_number(void) { return LOMVIK_VERSION_NUMBER; }

const char* lomvik_version_string(void) { return LOMVIK_VERSION_STRING; }

const char* lomvik_kernel(void) {
  // The names are string literals of the kernel table, NUL-terminated.
  return lomvik::internal::selected_kernel().name.data();
}

const char* lomvik_status_text(int status) {
  switch (status) {
    case LOMVIK_DONE:
      return "done";
    case LOMVIK_ERROR_ARGUMENT:
      return "invalid argument";
    case LOMVIK_ERROR_MEMORY:
      return "out of memory";
    case LOMVIK_STOPPED:
      return "stopped";
    case LOMVIK_ERROR_SYSTEM:
      return "system failure";
    case LOMVIK_REFUSED:
      return "refused";
    case LOMVIK_ERROR_STATE:
      return "the state file cannot be used";
    default:
      return "unknown status";
  }
}

lomvik_crc_value lomvik_crc(lomvik_crc_value crc, const void* data, size_t length) {
  if (length == 0) return crc;
  return lomvik::crc_extend(crc, {static_cast<const std::uint8_t*>(data), length});
}

void lomvik_crc_init(lomvik_crc_state* state) {
  if (state != nullptr) *state = lomvik_crc_state{};
}

void lomvik_crc_update(lomvik_crc_state* state, const void* data, size_t length) {
  if (state == nullptr || length == 0) return;
  state->crc = lomvik::crc_extend(state->crc, {static_cast<const std::uint8_t*>(data), length});
  state->length += length;
}

lomvik_crc_value lomvik_crc_final(const lomvik_crc_state* state) {
  return state != nullptr ? state->crc : 0;
}

lomvik_crc_value lomvik_crc_combine(lomvik_crc_value first, lomvik_crc_value second,
                                    uint64_t second_length) {
  return lomvik::crc_combine(first, second, second_length);
}

void lomvik_format_crc(lomvik_crc_value crc, char text[5]) {
  if (text == nullptr) return;
  // Four digits: held in the string itself, never allocated.
  const std::string digits = lomvik::format_crc(crc);
  std::memcpy(text, digits.c_str(), 5);
}

const char* lomvik_problem_word(lomvik_problem problem) {
  return word(kProblemWords, raw(problem));
}

const char* lomvik_subject_word(lomvik_subject subject) {
  return word(kSubjectWords, raw(subject));
}

const char* lomvik_mode_word(lomvik_mode mode) { return word(kModeWords, raw(mode)); }

const char* lomvik_outcome_word(lomvik_outcome outcome) {
  const int value = raw(outcome);
  if (value < 0 || value >= LOMVIK_OUTCOME_COUNT) return "";
  // The words are string literals, NUL-terminated.
  return lomvik::outcome_word(static_cast<Outcome>(value)).data();
}

int lomvik_severity(lomvik_outcome outcome) {
  const int value = raw(outcome);
  if (value < 0 || value >= LOMVIK_OUTCOME_COUNT) return 2;
  return lomvik::severity(static_cast<Outcome>(value));
}

long lomvik_reason(const lomvik_result* result, const char* name, char* buffer, size_t size) {
  return reason(result, name, buffer, size);
}

int lomvik_stamp(const char* path, const lomvik_stamp_options* options, lomvik_result* result) {
  return stamp(path, options, result);
}

int lomvik_check(const char* path, lomvik_result* result) {
  return check(path, nullptr, nullptr, result);
}

int lomvik_check_cancellable(const char* path, lomvik_cancel_callback cancel, void* context,
                             lomvik_result* result) {
  return check(path, cancel, context, result);
}

int lomvik_crc_of_file(const char* path, lomvik_result* result) {
  return crc_of_file(path, result);
}

int lomvik_check_tree(const char* const* paths, size_t path_count,
                      const lomvik_tree_options* options, lomvik_tree_callback callback,
                      void* context, lomvik_summary* summary) {
  return run_tree(lomvik::Job::check, paths, path_count, options, callback, context, summary);
}

int lomvik_merge(const char* const* reports, size_t report_count, lomvik_summary* summary,
                 char* reason, size_t reason_size) {
  try {
    return merge(reports, report_count, summary, reason, reason_size);
  } catch (const std::bad_alloc&) {
    return LOMVIK_ERROR_MEMORY;
  } catch (...) {
    return LOMVIK_ERROR_SYSTEM;
  }
}

int lomvik_stamp_tree(const char* const* paths, size_t path_count,
                      const lomvik_tree_options* options, lomvik_tree_callback callback,
                      void* context, lomvik_summary* summary) {
  return run_tree(lomvik::Job::stamp, paths, path_count, options, callback, context, summary);
}

}  // extern "C"

#ifdef LOMVIK_KEEP_1_0

// --- 1.0's functions, for the programs built against 1.0
// ------------------------------------------
//
// Each takes 1.0's structs, without a size, under its 1.0 name in the version node LOMVIK_1.0,
// and does what the function of LOMVIK_1.1 does with them.

#if defined(__has_attribute) && __has_attribute(symver)
#define LOMVIK_1_0_NAME(function, name) __attribute__((symver(name "@LOMVIK_1.0")))
#else
#define LOMVIK_1_0_NAME(function, name) __asm__(".symver " #function ", " name "@LOMVIK_1.0");
#endif

namespace {

// Copies a field as its bytes: an enum's too, which from a C caller may hold a value of no
// enumerator (read as an enum, that would be undefined in C++).
template <typename Field>
void copy(Field& to, const Field& from) {
  std::memcpy(&to, &from, sizeof to);
}

// The fields of 1.0's result and of 1.1's, one by one: their places differ.
template <typename To, typename From>
void copy_result(To& to, const From& from) {
  copy(to.outcome, from.outcome);
  copy(to.problem, from.problem);
  copy(to.subject, from.subject);
  copy(to.error, from.error);
  copy(to.known, from.known);
  copy(to.seal, from.seal);
  copy(to.inf_body_crc, from.inf_body_crc);
  copy(to.stamped_data_crc, from.stamped_data_crc);
  copy(to.data_crc, from.data_crc);
  copy(to.modified_after_stamp, from.modified_after_stamp);
  copy(to.written, from.written);
  copy(to.dry_run, from.dry_run);
  copy(to.inf_size, from.inf_size);
}

lomvik_result_1_0 to_1_0(const lomvik_result& from) {
  lomvik_result_1_0 to{};
  copy_result(to, from);
  return to;
}

lomvik_result from_1_0(const lomvik_result_1_0& from) {
  lomvik_result to{};
  to.size = sizeof to;
  copy_result(to, from);
  return to;
}

// A call on one file through the function of LOMVIK_1.1, its result given back as 1.0's.
template <typename Call>
int one_file_1_0(lomvik_result_1_0* result, Call call) {
  lomvik_result made{};
  made.size = sizeof made;
  const int status = call(result != nullptr ? &made : nullptr);
  if (status == LOMVIK_DONE) *result = to_1_0(made);
  return status;
}

// A 1.0 callback, handed each result as 1.0's.
struct Callback1_0 {
  lomvik_tree_callback_1_0 callback;
  void* context;
};

int call_1_0(void* context, const char* name, const lomvik_result* result) {
  const auto* given = static_cast<const Callback1_0*>(context);
  const lomvik_result_1_0 old = to_1_0(*result);
  return given->callback(given->context, name, &old);
}

int run_tree_1_0(lomvik::Job job, const char* const* paths, std::size_t path_count,
                 const lomvik_tree_options_1_0* options, lomvik_tree_callback_1_0 callback,
                 void* context, lomvik_summary_1_0* summary) {
  lomvik_tree_options now{};
  now.size = sizeof now;
  if (options != nullptr) {
    copy(now.mode, options->mode);
    copy(now.force, options->force);
    copy(now.dry_run, options->dry_run);
    copy(now.unstamped, options->unstamped);
    copy(now.ignore_missing, options->ignore_missing);
    copy(now.most_workers, options->most_workers);
    copy(now.excludes, options->excludes);
    copy(now.exclude_count, options->exclude_count);
  }
  Callback1_0 old{callback, context};
  lomvik_summary made{};
  made.size = sizeof made;
  const int status = run_tree(job, paths, path_count, options != nullptr ? &now : nullptr,
                              callback != nullptr ? call_1_0 : nullptr, &old,
                              summary != nullptr ? &made : nullptr);
  if (summary != nullptr) {
    copy(summary->counts, made.counts);
    copy(summary->files, made.files);
    copy(summary->failed, made.failed);
    copy(summary->severity, made.severity);
    copy(summary->status, made.status);
    copy(summary->durable, made.durable);
    copy(summary->durability_error, made.durability_error);
  }
  return status;
}

}  // namespace

extern "C" {

LOMVIK_1_0_NAME(lomvik_stamp_1_0, "lomvik_stamp")
int lomvik_stamp_1_0(const char* path, const lomvik_stamp_options_1_0* options,
                     lomvik_result_1_0* result) {
  lomvik_stamp_options now{};
  now.size = sizeof now;
  if (options != nullptr) {
    copy(now.mode, options->mode);
    copy(now.force, options->force);
    copy(now.dry_run, options->dry_run);
  }
  return one_file_1_0(result, [&](lomvik_result* made) {
    return stamp(path, options != nullptr ? &now : nullptr, made);
  });
}

LOMVIK_1_0_NAME(lomvik_check_1_0, "lomvik_check")
int lomvik_check_1_0(const char* path, lomvik_result_1_0* result) {
  return one_file_1_0(result,
                      [&](lomvik_result* made) { return check(path, nullptr, nullptr, made); });
}

LOMVIK_1_0_NAME(lomvik_crc_of_file_1_0, "lomvik_crc_of_file")
int lomvik_crc_of_file_1_0(const char* path, lomvik_result_1_0* result) {
  return one_file_1_0(result, [&](lomvik_result* made) { return crc_of_file(path, made); });
}

LOMVIK_1_0_NAME(lomvik_reason_1_0, "lomvik_reason")
long lomvik_reason_1_0(const lomvik_result_1_0* result, const char* name, char* buffer,
                       size_t size) {
  if (result == nullptr) return LOMVIK_ERROR_ARGUMENT;
  const lomvik_result now = from_1_0(*result);
  return reason(&now, name, buffer, size);
}

LOMVIK_1_0_NAME(lomvik_check_tree_1_0, "lomvik_check_tree")
int lomvik_check_tree_1_0(const char* const* paths, size_t path_count,
                          const lomvik_tree_options_1_0* options, lomvik_tree_callback_1_0 callback,
                          void* context, lomvik_summary_1_0* summary) {
  return run_tree_1_0(lomvik::Job::check, paths, path_count, options, callback, context, summary);
}

LOMVIK_1_0_NAME(lomvik_stamp_tree_1_0, "lomvik_stamp_tree")
int lomvik_stamp_tree_1_0(const char* const* paths, size_t path_count,
                          const lomvik_tree_options_1_0* options, lomvik_tree_callback_1_0 callback,
                          void* context, lomvik_summary_1_0* summary) {
  return run_tree_1_0(lomvik::Job::stamp, paths, path_count, options, callback, context, summary);
}

}  // extern "C"

#endif  // LOMVIK_KEEP_1_0
