// The C interface (lomvik.h) over the library: every call catches whatever the library throws, so
// that only plain values cross it.
#include "capi/lomvik.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "crc/crc16.h"
#include "crc/crc16_internal.h"
#include "engine/folder_engine.h"
#include "inf/one_file.h"
#include "inf/outcome.h"
#include "inf/words.h"

namespace {

using lomvik::FileOutcome;
using lomvik::Outcome;
using lomvik::Problem;
using lomvik::StampMode;
using lomvik::Subject;

// The C values are the C++ ones: a change to either breaks the build, not the callers.
static_assert(LOMVIK_OUTCOME_COUNT == lomvik::kOutcomeCount);
static_assert(static_cast<int>(LOMVIK_OUTCOME_UNWRITABLE) == static_cast<int>(Outcome::unwritable));
static_assert(static_cast<int>(LOMVIK_OUTCOME_VIEWED) == static_cast<int>(Outcome::viewed));
static_assert(static_cast<int>(LOMVIK_OUTCOME_SEAL_MISMATCH) ==
              static_cast<int>(Outcome::seal_mismatch));
static_assert(static_cast<int>(LOMVIK_PROBLEM_OUT_OF_MEMORY) ==
              static_cast<int>(Problem::out_of_memory));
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

bool valid_result(const lomvik_result& result) {
  const int outcome = raw(result.outcome);
  const int problem = raw(result.problem);
  const int subject = raw(result.subject);
  return outcome >= 0 && outcome < LOMVIK_OUTCOME_COUNT && problem >= 0 &&
         problem <= LOMVIK_PROBLEM_OUT_OF_MEMORY && subject >= 0 &&
         subject <= LOMVIK_SUBJECT_FOLDER;
}

void to_c(const FileOutcome& from, bool dry_run, lomvik_result& to) {
  to = lomvik_result{};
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
  return to;
}

// What is left of a call that ran out of memory: the file could not be done, as the programs say
// it ("FAILED out of memory").
void out_of_memory(lomvik_result& result) {
  result = lomvik_result{};
  result.outcome = LOMVIK_OUTCOME_UNREADABLE;
  result.problem = LOMVIK_PROBLEM_OUT_OF_MEMORY;
}

// One file through the library, whatever it throws turned into a result.
template <typename Work>
int one_file(const char* path, lomvik_result* result, Work work) {
  if (path == nullptr || result == nullptr) return LOMVIK_ERROR_ARGUMENT;
  try {
    to_c(work(std::string(path)), false, *result);
  } catch (...) {
    // The library reports every failure of a file in its result; what it throws is a want of
    // memory (std::bad_alloc, or a thread or lock it could not have).
    out_of_memory(*result);
  }
  return LOMVIK_DONE;
}

// Thrown from the callback's sink when the callback asks the run to stop: the engine leaves early,
// as it does when memory runs out.
struct StopRun {};

int run_tree(lomvik::Job job, const char* const* paths, std::size_t path_count,
             const lomvik_tree_options* options, lomvik_tree_callback callback, void* context,
             lomvik_summary* summary) {
  if (summary != nullptr) *summary = lomvik_summary{};
  if (paths == nullptr && path_count != 0) return LOMVIK_ERROR_ARGUMENT;
  const lomvik_tree_options defaults{};
  const lomvik_tree_options& given = options != nullptr ? *options : defaults;
  if (given.excludes == nullptr && given.exclude_count != 0) return LOMVIK_ERROR_ARGUMENT;
  const int mode = raw(given.mode);
  if (job == lomvik::Job::stamp) {
    if (mode != LOMVIK_MODE_UPDATE && mode != LOMVIK_MODE_CREATE && mode != LOMVIK_MODE_RESEAL) {
      return LOMVIK_ERROR_ARGUMENT;
    }
    if (given.unstamped != 0) return LOMVIK_ERROR_ARGUMENT;
  } else if (mode != LOMVIK_MODE_UPDATE || given.force != 0 || given.dry_run != 0) {
    return LOMVIK_ERROR_ARGUMENT;
  }
  for (std::size_t i = 0; i < path_count; ++i) {
    if (paths[i] == nullptr || paths[i][0] == '\0') return LOMVIK_ERROR_ARGUMENT;
  }
  for (std::size_t i = 0; i < given.exclude_count; ++i) {
    if (given.excludes[i] == nullptr || given.excludes[i][0] == '\0') return LOMVIK_ERROR_ARGUMENT;
  }

  lomvik::RunSummary done;
  bool stopped = false;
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
    const std::vector<std::string> named(paths, paths + path_count);
    lomvik::RunSummary so_far;
    const lomvik::RecordSink sink = [&](const lomvik::Record& record) {
      so_far.add(record.outcome.outcome);
      if (callback == nullptr) return;
      lomvik_result result;
      to_c(record.outcome, record.dry_run, result);
      if (callback(context, record.name.c_str(), &result) != 0) throw StopRun{};
    };
    try {
      done = lomvik::run_folder_engine(named, settings, sink, nullptr);
    } catch (const StopRun&) {
      stopped = true;
      done = so_far;
    } catch (const std::bad_alloc&) {
      status = LOMVIK_ERROR_MEMORY;
      done = so_far;
    } catch (...) {
      status = LOMVIK_ERROR_SYSTEM;
      done = so_far;
    }
  } catch (const std::bad_alloc&) {
    status = LOMVIK_ERROR_MEMORY;
  } catch (...) {
    status = LOMVIK_ERROR_SYSTEM;
  }
  if (stopped) status = LOMVIK_STOPPED;
  if (summary != nullptr) {
    for (std::size_t i = 0; i < lomvik::kOutcomeCount; ++i) summary->counts[i] = done.counts[i];
    summary->files = done.files;
    summary->failed = done.failed;
    summary->severity = done.severity;
    summary->durable = done.durability.empty() ? 1 : 0;
    summary->durability_error = done.durability.empty() ? 0 : done.durability.front().error;
    summary->status = status != LOMVIK_DONE ? 2 : done.status();
  }
  return status;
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
  if (result == nullptr || name == nullptr || (buffer == nullptr && size != 0)) {
    return LOMVIK_ERROR_ARGUMENT;
  }
  if (!valid_result(*result)) return LOMVIK_ERROR_ARGUMENT;
  const int value = raw(result->outcome);
  std::string text;
  try {
    if (lomvik::is_failure(static_cast<Outcome>(value))) {
      text = lomvik::reason_text(from_c(*result), name);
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

int lomvik_stamp(const char* path, const lomvik_stamp_options* options, lomvik_result* result) {
  lomvik::StampOptions stamp;
  if (options != nullptr) {
    const int mode = raw(options->mode);
    if (!valid_mode(mode)) return LOMVIK_ERROR_ARGUMENT;
    stamp.mode = static_cast<StampMode>(mode);
    stamp.force = options->force != 0;
    stamp.dry_run = options->dry_run != 0;
  }
  const int status = one_file(
      path, result, [&stamp](const std::string& name) { return lomvik::stamp_file(name, stamp); });
  // As a folder run marks it: what would have been written, was not.
  if (status == LOMVIK_DONE) {
    result->dry_run = lomvik::marked_dry_run(stamp.dry_run, static_cast<Outcome>(result->outcome));
  }
  return status;
}

int lomvik_check(const char* path, lomvik_result* result) {
  return one_file(path, result, [](const std::string& name) { return lomvik::check_file(name); });
}

int lomvik_crc_of_file(const char* path, lomvik_result* result) {
  return one_file(path, result, [](const std::string& name) {
    return lomvik::stamp_file(name, {StampMode::show_data_crc, false, false});
  });
}

int lomvik_check_tree(const char* const* paths, size_t path_count,
                      const lomvik_tree_options* options, lomvik_tree_callback callback,
                      void* context, lomvik_summary* summary) {
  return run_tree(lomvik::Job::check, paths, path_count, options, callback, context, summary);
}

int lomvik_stamp_tree(const char* const* paths, size_t path_count,
                      const lomvik_tree_options* options, lomvik_tree_callback callback,
                      void* context, lomvik_summary* summary) {
  return run_tree(lomvik::Job::stamp, paths, path_count, options, callback, context, summary);
}

}  // extern "C"
