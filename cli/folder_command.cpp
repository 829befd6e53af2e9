#include "cli/folder_command.h"

#include <getopt.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <variant>

#include "cli/entry.h"
#include "cli/junit_report.h"
#include "cli/progress_line.h"
#include "cli/wildcards.h"
#include "engine/merge.h"
#include "engine/run_output.h"
#include "io/file.h"
#include "vocabulary/words.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace lomvik {

std::string version_text(std::string_view program) {
  return std::string(program) +
         " (Lomvik) " LOMVIK_VERSION
         "\n"
         "Copyright (C) 2026 The Lomvik authors.\n"
         "License MIT: <https://opensource.org/license/mit>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

std::string report_problems_line() { return "Report problems to <" LOMVIK_REPORT_ADDRESS ">.\n"; }

namespace {

// getopt_long gives each short option as its letter; a long option that has none is given a
// number past every character.
constexpr int kFirstLongOnly = 256;

// The long options that take no short letter.
enum LongOnly : int {
  kJson = kFirstLongOnly,
  kProgress,
  kNoProgress,
  kFiles0From,
  kExclude,
  kExcludeFrom,
  kIgnoreMissing,
  kVersion,
  kUnstamped,
  kForce,
  kDryRun,
  kShard,
  kRunId,
  kMerge,
  kJunit,
  kState,
  kMaxBytes,
  kMaxDuration,
  kForgetMissing,
};

struct OptionEntry {
  option long_option;
  bool check;  // Lomvik-check has it
  bool stamp;  // Lomvik-stamp has it
};

const OptionEntry kOptions[] = {
    {{"quiet", no_argument, nullptr, 'q'}, true, true},
    {{"status", no_argument, nullptr, 's'}, true, true},
    {{"json", no_argument, nullptr, kJson}, true, true},
    {{"zero", no_argument, nullptr, 'z'}, true, true},
    {{"progress", no_argument, nullptr, kProgress}, true, true},
    {{"no-progress", no_argument, nullptr, kNoProgress}, true, true},
    {{"files0-from", required_argument, nullptr, kFiles0From}, true, true},
    {{"exclude", required_argument, nullptr, kExclude}, true, true},
    {{"exclude-from", required_argument, nullptr, kExcludeFrom}, true, true},
    {{"ignore-missing", no_argument, nullptr, kIgnoreMissing}, true, true},
    {{"jobs", required_argument, nullptr, 'j'}, true, true},
    {{"help", no_argument, nullptr, 'h'}, true, true},
    {{"version", no_argument, nullptr, kVersion}, true, true},
    {{"junit", required_argument, nullptr, kJunit}, true, true},
    {{"unstamped", no_argument, nullptr, kUnstamped}, true, false},
    {{"shard", required_argument, nullptr, kShard}, true, false},
    {{"run-id", required_argument, nullptr, kRunId}, true, false},
    {{"merge", no_argument, nullptr, kMerge}, true, false},
    {{"new", no_argument, nullptr, 'n'}, false, true},
    {{"reseal", no_argument, nullptr, 'i'}, false, true},
    {{"force", no_argument, nullptr, kForce}, false, true},
    {{"dry-run", no_argument, nullptr, kDryRun}, false, true},
#ifdef LOMVIK_HAS_STATE
    {{"state", required_argument, nullptr, kState}, true, false},
    // "--stat", which the documentation gave as --status shortened before --state came, stays
    // --status: an exact name, which getopt_long takes before any longer one it starts.
    {{"stat", no_argument, nullptr, 's'}, true, false},
    {{"max-bytes", required_argument, nullptr, kMaxBytes}, true, false},
    {{"max-duration", required_argument, nullptr, kMaxDuration}, true, false},
    {{"forget-missing", no_argument, nullptr, kForgetMissing}, true, false},
#endif
};

bool program_has_option(const OptionEntry& entry, Job job) {
  return job == Job::check ? entry.check : entry.stamp;
}

// What getopt_long is given for one program: its long options (ended by an empty one) and the
// letters of its short ones.
struct GetoptTable {
  std::vector<option> long_options;
  std::string letters;
};

GetoptTable getopt_table(Job job) {
  GetoptTable table;
  table.letters = ":";  // ':' first: a missing value is told from an unknown option
  for (const OptionEntry& entry : kOptions) {
    if (!program_has_option(entry, job)) continue;
    table.long_options.push_back(entry.long_option);
    if (entry.long_option.val < kFirstLongOnly) {
      table.letters += static_cast<char>(entry.long_option.val);
      if (entry.long_option.has_arg == required_argument) table.letters += ':';
    }
  }
  table.long_options.push_back({nullptr, 0, nullptr, 0});
  return table;
}

// How much of a list file is read at a time.
constexpr std::size_t kListReadSize = 64 * 1024;

// The whole of a file: standard input for "-". The error number when it cannot be read.
int read_whole(const std::string& name, std::string& content) {
  if (name == "-") {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    char buffer[kListReadSize];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) content.append(buffer, got);
    return std::ferror(stdin) ? EIO : 0;
  }
  auto file = io::File::open(name, io::Access::read, io::Blocking::allowed);
  if (!file) return file.error();
  std::uint8_t buffer[kListReadSize];
  for (;;) {
    const auto got = file->read(buffer);
    if (!got) return got.error();
    if (*got == 0) return 0;
    content.append(reinterpret_cast<const char*>(buffer), *got);
  }
}

// The pieces of content between separators (a last one without its separator too).
std::vector<std::string> split_at(const std::string& content, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find(separator, start);
    if (end == std::string::npos) end = content.size();
    pieces.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// What the JSON summary of this program's run says beside its totals.
SummaryFacts summary_facts(const FolderProgram& program, const FolderOptions& options,
                           const EngineSettings& settings, int status,
                           std::string_view error = {}) {
  SummaryFacts facts;
  facts.job = program.job;
  facts.outcomes = program.outcomes;
  facts.dry_run = settings.stamp.dry_run;
  facts.status = status;
  facts.error = error;
  facts.program = program.name;
  facts.version = LOMVIK_VERSION;
  facts.paths = options.paths;
  facts.run_id = options.run_id;
  facts.shard = settings.shard;
  facts.max_bytes = settings.max_bytes;
  if (settings.max_duration) facts.max_duration = settings.max_duration->count();
  return facts;
}

// Said on standard error, even with -s, when the --junit report cannot be written: the run then
// leaves none, and ends with status 2.
void say_report_failure(std::string_view program, const std::string& path, int error) {
  std::fprintf(stderr, "%s: cannot write the report %s (--junit): %s\n",
               std::string(program).c_str(), escape_name(path).c_str(), error_text(error).c_str());
}

// How a run that cannot begin ends: its reason on standard error and, with --json, a summary
// object that holds it on standard output. The first reason is kept while the rest of the command
// line is read, since a --json may still follow it; said() then says it, with the status to end
// with. Each of the others gives that status.
struct Refusal {
  const FolderProgram& program;
  const FolderOptions& options;    // as far as they were read
  const EngineSettings& settings;  // as far as they were read
  mutable std::optional<std::string> first;
  mutable bool usage = false;  // the first is about how the command line is written

  int cannot_begin(const std::string& message) const {
    if (!first) first = message;
    return kStatusNotDone;
  }
  // A command line the program does not take, which its help tells how to write.
  int wrong_usage(const std::string& message) const {
    if (!first) usage = true;
    return cannot_begin(message);
  }
  int unreadable_list(std::string_view list, int error) const {
    return cannot_begin("cannot read " + escape_name(list) + ": " + error_text(error));
  }
  // With a --junit report (junit, when not empty), the reason is its one failing case.
  int said(bool json, const std::string& junit) const {
    std::fprintf(stderr, "%s: %s\n", std::string(program.name).c_str(), first->c_str());
    if (!junit.empty()) write_refusal_report(junit, usage ? "usage" : "cannot_begin");
    if (json) {
      const SummaryFacts facts = summary_facts(program, options, settings, kStatusNotDone, *first);
      std::fputs(json_summary(RunSummary{}, facts).c_str(), stdout);
      std::fflush(stdout);
    }
    if (usage) std::fprintf(stderr, "Try '%s --help'.\n", std::string(program.name).c_str());
    return kStatusNotDone;
  }

 private:
  void write_refusal_report(const std::string& path, std::string_view word) const {
    auto report = JunitReport::begin(path, program.name);
    int error = report ? 0 : report.error();
    if (report) {
      report->add_run_problem(word, *first);
      error = report->write_out();
      if (error == 0) error = report->put_in_place();
    }
    if (error != 0) say_report_failure(program.name, path, error);
  }
};

// The value of --jobs: a number of workers from 1 to kMostWorkersAllowed.
std::optional<unsigned> jobs_value(std::string_view value) {
  unsigned jobs = 0;
  for (const char digit : value) {
    if (digit < '0' || digit > '9' || jobs > kMostWorkersAllowed) return std::nullopt;
    jobs = jobs * 10 + static_cast<unsigned>(digit - '0');
  }
  if (jobs == 0 || jobs > kMostWorkersAllowed) return std::nullopt;
  return jobs;
}

// A number of digits alone, at most most; nothing for anything else (empty, a sign, a space).
std::optional<std::uint64_t> plain_number(std::string_view digits, std::uint64_t most) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (const char digit : digits) {
    if (digit < '0' || digit > '9') return std::nullopt;
    const auto value = static_cast<std::uint64_t>(digit - '0');
    if (number > (most - value) / 10) return std::nullopt;
    number = number * 10 + value;
  }
  return number;
}

// The most shards a run may be cut into.
constexpr unsigned kMostShards = 1'000'000;

// The value of --shard: I/N, 1 <= I <= N, counted from 1.
std::optional<Shard> shard_value(std::string_view value) {
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto index = plain_number(value.substr(0, slash), kMostShards);
  const auto count = plain_number(value.substr(slash + 1), kMostShards);
  if (!index || !count || *index == 0 || *index > *count) return std::nullopt;
  return Shard{static_cast<unsigned>(*index), static_cast<unsigned>(*count)};
}

// A number with a last letter that multiplies it (its factor in factors, which the letter's place
// in letters gives), above 0; nothing for anything else.
std::optional<std::uint64_t> scaled_number(std::string_view value, std::string_view letters,
                                           std::span<const std::uint64_t> factors) {
  std::uint64_t factor = 1;
  if (!value.empty()) {
    if (const std::size_t at = letters.find(value.back()); at != std::string_view::npos) {
      factor = factors[at];
      value.remove_suffix(1);
    }
  }
  const auto number = plain_number(value, UINT64_MAX / factor);
  if (!number || *number == 0) return std::nullopt;
  return *number * factor;
}

// The value of --max-bytes: bytes, or KiB, MiB, GiB or TiB with K, M, G or T.
std::optional<std::uint64_t> size_value(std::string_view value) {
  static constexpr std::uint64_t kFactors[] = {std::uint64_t{1} << 10, std::uint64_t{1} << 20,
                                               std::uint64_t{1} << 30, std::uint64_t{1} << 40};
  return scaled_number(value, "KMGT", kFactors);
}

// The value of --max-duration: seconds, or with s, m, h or d seconds, minutes, hours or days; at
// most a hundred years.
std::optional<std::chrono::seconds> duration_value(std::string_view value) {
  static constexpr std::uint64_t kFactors[] = {1, 60, 3600, 86400};
  constexpr std::uint64_t kMostSeconds = std::uint64_t{100} * 366 * 86400;
  const auto seconds = scaled_number(value, "smhd", kFactors);
  if (!seconds || *seconds > kMostSeconds) return std::nullopt;
  return std::chrono::seconds(static_cast<std::int64_t>(*seconds));
}

// The patterns of an --exclude-from file, one a line (a Windows line end taken as one, empty lines
// left out), added to settings; 0, or the error number of a file that cannot be read.
int read_exclude_file(const std::string& file, EngineSettings& settings) {
  std::string content;
  if (const int error = read_whole(file, content); error != 0) return error;
  for (std::string& pattern : split_at(content, '\n')) {
    if (!pattern.empty() && pattern.back() == '\r') pattern.pop_back();
    if (!pattern.empty()) settings.excludes.push_back(std::move(pattern));
  }
  return 0;
}

// --help and --version: their text on standard output, and the status to end with.
int print_and_end(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : kStatusNotDone;
}

std::string help_text(const FolderProgram& program) {
  return std::string(program.help) + '\n' + report_problems_line();
}

// Why getopt_long refused what argv[optind - 1] gave (c is what it returned): a value missing or
// given to an option that takes none, an unknown option, or an ambiguous abbreviation.
// Whether the option just refused is --json given a value (--json=yes), which still asks for
// JSON. C libraries refuse it in their own ways (glibc with '?', BSD's and MinGW's with ':'), so
// the refused argument is read itself.
bool refused_json(int c, const char* const* argv) {
  if (c != '?' && c != ':') return false;
  const std::string_view given = argv[optind - 1];
  const std::size_t equals = given.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view option = given.substr(0, equals);
  // "--js", the shortest start of "--json" that no other option shares ("--j" is also "--jobs").
  constexpr std::size_t kShortestJson = 4;
  return option.size() >= kShortestJson && std::string_view("--json").starts_with(option);
}

std::string refused_option_message(int c, const char* const* argv, const GetoptTable& table) {
  const std::string_view given = argv[optind - 1];
  const std::string_view option = given.substr(0, given.find('='));
  const bool has_value = given.find('=') != std::string_view::npos;
  if (c == ':') {
    const bool is_long = given.starts_with("--");
    const std::string name =
        is_long ? std::string(option) : std::string("-") + static_cast<char>(optopt);
    // Some C libraries (BSD's, MinGW's) say so also of a value given to one that takes none.
    if (is_long && has_value) return "option '" + escape_name(name) + "' takes no value";
    return "option '" + escape_name(name) + "' needs a value";
  }
  // A short letter that is no option; or a long option that is none, or not one alone, or that
  // takes no value and was given one.
  if (optopt > 0 && optopt < kFirstLongOnly &&
      table.letters.find(static_cast<char>(optopt)) == std::string::npos) {
    return "unknown option '-" + escape_name(std::string(1, static_cast<char>(optopt))) + "'";
  }
  if (optopt != 0) return "option '" + escape_name(option) + "' takes no value";
  constexpr std::string_view kLongPrefix = "--";
  int matches = 0;
  for (const struct option& known : table.long_options) {
    if (known.name != nullptr && option.size() > kLongPrefix.size() &&
        std::string_view(known.name).starts_with(option.substr(kLongPrefix.size()))) {
      ++matches;
    }
  }
  return std::string(matches > 1 ? "ambiguous" : "unknown") + " option '" + escape_name(option) +
         "'";
}

// Takes one option getopt_long found (c, with its value) into options and settings; the status to
// end with when the run ends there (--help, --version, a wrong value, an unreadable list).
std::optional<int> take_option(int c, std::string_view value, const FolderProgram& program,
                               const Refusal& refusal, FolderOptions& options,
                               EngineSettings& settings, std::optional<std::string>& files0_list) {
  switch (c) {
    case 'q':
      if (options.verbosity == Verbosity::all) options.verbosity = Verbosity::failures;
      break;
    case 's':
      options.verbosity = Verbosity::none;
      break;
    case 'z':
      options.line_end = LineEnd::nul;
      break;
    case 'n':
      settings.stamp.mode = StampMode::create;
      break;
    case 'i':
      settings.stamp.mode = StampMode::reseal;
      break;
    case 'j': {
      const auto jobs = jobs_value(value);
      if (!jobs) {
        return refusal.wrong_usage("invalid value for '--jobs': '" + escape_name(value) + "'");
      }
      settings.most_workers = *jobs;
      break;
    }
    case kJson:
      options.format = ReportFormat::json;
      break;
    case kProgress:
      options.progress = ProgressChoice::on;
      break;
    case kNoProgress:
      options.progress = ProgressChoice::off;
      break;
    case kFiles0From:
      files0_list = std::string(value);
      break;
    case kExclude:
      if (value.empty()) return refusal.wrong_usage("invalid value for '--exclude': ''");
      settings.excludes.emplace_back(value);
      break;
    case kExcludeFrom:
      if (const int error = read_exclude_file(std::string(value), settings); error != 0) {
        return refusal.unreadable_list(value, error);
      }
      break;
    case kIgnoreMissing:
      settings.ignore_missing = true;
      break;
    case kShard: {
      const auto shard = shard_value(value);
      if (!shard) {
        return refusal.wrong_usage("invalid value for '--shard': '" + escape_name(value) +
                                   "' (I/N, 1 <= I <= N, counted from 1)");
      }
      settings.shard = *shard;
      break;
    }
    case kRunId:
      if (value.empty()) return refusal.wrong_usage("invalid value for '--run-id': ''");
      options.run_id = std::string(value);
      break;
    case kMerge:
      options.merge = true;
      break;
    case kUnstamped:
      settings.unstamped = true;
      break;
    case kForce:
      settings.stamp.force = true;
      break;
    case kDryRun:
      settings.stamp.dry_run = true;
      break;
    case kJunit:
      if (value.empty()) return refusal.wrong_usage("invalid value for '--junit': ''");
      options.junit = value;
      break;
    case kState:
      if (value.empty()) return refusal.wrong_usage("invalid value for '--state': ''");
      options.state_path = std::string(value);
      break;
    case kForgetMissing:
      settings.forget_missing = true;
      break;
    case kMaxBytes:
      settings.max_bytes = size_value(value);
      if (!settings.max_bytes) {
        return refusal.wrong_usage("invalid value for '--max-bytes': '" + escape_name(value) + "'");
      }
      break;
    case kMaxDuration:
      settings.max_duration = duration_value(value);
      if (!settings.max_duration) {
        return refusal.wrong_usage("invalid value for '--max-duration': '" + escape_name(value) +
                                   "'");
      }
      break;
    case 'h':
      return print_and_end(help_text(program));
    case kVersion:
      return print_and_end(version_text(program.name));
  }
  return std::nullopt;
}

// The PATHs after the options (argv from first on), each with its wildcards expanded where the
// shell leaves them to the program; the status to end with for an empty one.
std::optional<int> take_paths(int first, int argc, const char* const* argv, const Refusal& refusal,
                              std::vector<std::string>& paths) {
  for (int i = first; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.empty()) return refusal.cannot_begin("an empty PATH names no file");
    for (std::string& path : expand_wildcards(std::string(argument))) {
      paths.push_back(std::move(path));
    }
  }
  return std::nullopt;
}

// The PATHs of a --files0-from list, as GNU du and wc take them: an empty entry is reported and
// counted, and the others are done. The status to end with when the list cannot be read.
std::optional<int> read_files0_list(const std::string& list, const Refusal& refusal,
                                    FolderOptions& options) {
  std::string content;
  if (const int error = read_whole(list, content); error != 0) {
    return refusal.unreadable_list(list, error);
  }
  std::size_t number = 0;
  for (std::string& path : split_at(content, '\0')) {
    ++number;
    if (path.empty()) {
      std::fprintf(stderr, "%s: %s:%zu: invalid zero-length file name\n",
                   std::string(refusal.program.name).c_str(), escape_name(list).c_str(), number);
      ++options.empty_names;
    } else {
      options.paths.push_back(std::move(path));
    }
  }
  return std::nullopt;
}

// The PATHs come from the command line or from a --files0-from list (read here), never from both,
// and the command line must give some when there is no list. The status to end with when not.
std::optional<int> paths_from_one_source(const std::optional<std::string>& files0_list,
                                         const Refusal& refusal, FolderOptions& options) {
  if (files0_list) {
    if (!options.paths.empty()) {
      return refusal.wrong_usage("PATHs cannot be given with --files0-from");
    }
    return read_files0_list(*files0_list, refusal, options);
  }
  if (options.paths.empty()) {
    return refusal.wrong_usage(options.merge ? "no REPORT given" : "no PATH given");
  }
  return std::nullopt;
}

// Fills options and settings from the command line, or gives the status to end with.
std::optional<int> parse_folder_options(int argc, const char* const* argv,
                                        const FolderProgram& program, FolderOptions& options,
                                        EngineSettings& settings) {
  const Refusal refusal{program, options, settings, std::nullopt, false};
  const GetoptTable table = getopt_table(program.job);
  // getopt_long moves the options ahead of the PATHs in the vector it is given: a copy of it.
  std::vector<char*> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(const_cast<char*>(argv[i]));
  arguments.push_back(nullptr);

  std::optional<std::string> files0_list;
  opterr = 0;
  optind = 0;  // from the start, as glibc reads it
  int index = -1;
  for (int c; (c = getopt_long(argc, arguments.data(), table.letters.c_str(),
                               table.long_options.data(), &index)) != -1;
       index = -1) {
    // Once refused, the rest is read only for a --json, which the refusal then says its reason
    // in: --json as the value of another option (--exclude --json) is that option's value.
    if (c == kJson || refused_json(c, argv)) options.format = ReportFormat::json;
    // And for a --junit report, which then holds it too.
    if (c == kJunit && optarg != nullptr && *optarg != '\0') options.junit = optarg;
    if (refusal.first) continue;
    if (c == ':' || c == '?') {
      refusal.wrong_usage(refused_option_message(c, argv, table));
      continue;
    }
    const std::string_view value = optarg != nullptr ? optarg : "";
    // --help and --version end the run at once; a refusal waits for the rest of the line.
    const auto status = take_option(c, value, program, refusal, options, settings, files0_list);
    if (status && !refusal.first) return status;
  }
  const bool json = options.format == ReportFormat::json;
  if (!refusal.first && !options.state_path) {
    if (settings.max_bytes) refusal.wrong_usage("'--max-bytes' needs '--state'");
    if (settings.max_duration) refusal.wrong_usage("'--max-duration' needs '--state'");
    if (settings.forget_missing) refusal.wrong_usage("'--forget-missing' needs '--state'");
  }
  if (refusal.first) return refusal.said(json, options.junit);
  if (options.merge &&
      (settings.shard.given() || files0_list || !options.junit.empty() || options.state_path)) {
    const char* other = settings.shard.given() ? "--shard"
                        : files0_list          ? "--files0-from"
                        : options.state_path   ? "--state"
                                               : "--junit";
    refusal.wrong_usage(std::string(other) + " cannot be given with --merge");
    return refusal.said(json, options.junit);
  }
  if (take_paths(optind, argc, arguments.data(), refusal, options.paths) ||
      paths_from_one_source(files0_list, refusal, options)) {
    return refusal.said(json, options.junit);
  }
  return std::nullopt;
}

}  // namespace

namespace {

// The status line, when it is wanted: on a terminal (or with --progress), never with -s or
// --no-progress, and not when no thread can be had to draw it. Kept in storage.
ProgressLine* start_progress(const FolderOptions& options, std::string_view program,
                             std::optional<ProgressLine>& storage) {
  if (options.verbosity == Verbosity::none || options.progress == ProgressChoice::off) {
    return nullptr;
  }
  if (options.progress == ProgressChoice::terminal && !io::is_terminal(io::StandardStream::error)) {
    return nullptr;
  }
  try {
    storage.emplace(program, io::terminal_width(io::StandardStream::error));
  } catch (const std::system_error&) {
    // No thread to draw it with (a limit on processes): the run goes on without the line.
    return nullptr;
  }
  return &*storage;
}

// What made a run fail beyond its files, as failing cases of the --junit report, so that the
// report fails exactly when the status is not 0.
void add_run_problems(JunitReport& junit, const FolderProgram& program,
                      const FolderOptions& options, const RunSummary& summary, bool empty_shard) {
  if (options.empty_names != 0) {
    junit.add_run_problem("usage", std::to_string(options.empty_names) +
                                       " invalid zero-length file names in --files0-from");
  }
  if (summary.found_nothing() && !empty_shard) {
    junit.add_run_problem("nothing_found", program.nothing_found);
  }
  if (summary.state_failure && options.state_path) {
    junit.add_run_problem("state", state_failure_text(*options.state_path, *summary.state_failure));
  }
  if (summary.remembered_none_found() && options.state_path) {
    junit.add_run_problem("state",
                          remembered_none_found_text(*options.state_path, summary.remembered));
  }
  if (summary.interrupted) junit.add_run_problem("interrupted", "stopped by a signal");
  for (const DurabilityFailure& failure : summary.durability) {
    junit.add_run_problem("not_durable", "cannot make the stamps in " +
                                             escape_name(failure.folder) +
                                             " durable: " + error_text(failure.error));
  }
}

// The end of a run: the --junit report written out, the JSON summary, standard output written out,
// the summary on standard error and what could not be made durable, the report put in place; the
// exit status.
int end_run(const FolderProgram& program, const FolderOptions& options,
            const EngineSettings& settings, Reporter& reporter, const RunSummary& summary,
            JunitReport* junit) {
  // A shard may hold no file while the others hold them all: that is no run without files.
  const bool empty_shard = settings.shard.given() && summary.found_nothing();
  int status = options.empty_names != 0 ? kStatusNotDone : summary.status(empty_shard);
  // The report is written out before the JSON summary, whose status then tells whether it could
  // be; it is put in place last, once a failure to write standard output is known and in it.
  int report_error = 0;
  if (junit != nullptr) {
    add_run_problems(*junit, program, options, summary, empty_shard);
    report_error = junit->write_out();
    if (report_error != 0) status = kStatusNotDone;
  }
  if (reporter.format() == ReportFormat::json) {
    reporter.print_summary(
        json_summary(summary, summary_facts(program, options, settings, status)));
  }
  const int write_error = reporter.finish_output();
  const std::string name(program.name);
  if (options.state_path && options.verbosity != Verbosity::none) {
    std::fputs(cycle_line(name, summary).c_str(), stderr);
  }
  if (reporter.summary_wanted()) {
    if (empty_shard) {
      std::fprintf(stderr, "%s: shard %u/%u holds no file\n", name.c_str(), settings.shard.index,
                   settings.shard.count);
    } else if (summary.found_nothing()) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), std::string(program.nothing_found).c_str());
    } else {
      std::fputs(failures_line(name, summary, program.outcomes).c_str(), stderr);
    }
  }
  // Said even with -s: a run that said nothing would be taken for a good one.
  if (summary.state_failure && options.state_path) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(),
                 state_failure_text(*options.state_path, *summary.state_failure).c_str());
  }
  if (summary.remembered_none_found() && options.state_path) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(),
                 remembered_none_found_text(*options.state_path, summary.remembered).c_str());
  }
  for (const DurabilityFailure& failure : summary.durability) {
    std::fprintf(stderr, "%s: cannot make the stamps in %s durable: %s\n", name.c_str(),
                 escape_name(failure.folder).c_str(), error_text(failure.error).c_str());
  }
  if (write_error != 0) {
    std::fprintf(stderr, "%s: write error: %s\n", name.c_str(), error_text(write_error).c_str());
    status = kStatusNotDone;
    if (junit != nullptr && report_error == 0) {
      junit->add_run_problem("write_error", "write error: " + error_text(write_error));
      report_error = junit->write_out();
    }
  }
  if (junit != nullptr && report_error == 0) report_error = junit->put_in_place();
  if (report_error != 0) {
    say_report_failure(name, options.junit, report_error);
    status = kStatusNotDone;
  }
  return status;
}

// What a --json run that runs out of memory ends with: the summary of what it reported, with status
// 2 and the reason, from the memory set aside (cli/entry.h). Only one run is under way at a time.
struct JsonLastWords {
  const FolderProgram* program = nullptr;
  const FolderOptions* options = nullptr;
  const EngineSettings* settings = nullptr;
  const RunSummary* reported = nullptr;
};
JsonLastWords json_last_words;

void say_json_summary_out_of_memory() {
  const JsonLastWords& run = json_last_words;
  if (run.program == nullptr) return;
  RunSummary summary = *run.reported;
  summary.complete = false;
  // Nothing written was made durable.
  if (run.settings->job == Job::stamp) summary.durability.push_back({{}, ENOMEM});
  const SummaryFacts facts =
      summary_facts(*run.program, *run.options, *run.settings, kStatusNotDone, "out of memory");
  std::fputs(json_summary(summary, facts).c_str(), stdout);
}

// What a merge of reports tells: "merged 3 of 3 shards: 2 of 10 files failed: 1 damaged, ...".
std::string merged_text(const FolderProgram& program, const MergedRun& run) {
  std::string line = std::string(program.name) + ": merged ";
  if (run.shard_count != 0) {
    line += std::to_string(run.reports) + " of " + std::to_string(run.shard_count) + " shards";
  } else {
    line += std::to_string(run.reports) + (run.reports == 1 ? " report" : " reports");
  }
  const RunSummary& summary = run.summary;
  if (summary.files == 0) {
    line += ": " + std::string(program.nothing_found);
  } else if (summary.failed == 0) {
    line += ": " + std::to_string(summary.files) + " files, none failed";
  } else {
    // The failures line, without its program's name.
    std::string failures = failures_line(program.name, summary, program.outcomes);
    failures.pop_back();
    line += failures.substr(program.name.size());
  }
  if (!summary.complete) line += " (not complete: a limit ended a run)";
  return line + '\n';
}

// Lomvik-check --merge: the reports merged, the combined summary on standard output (in text, or
// a JSON object), and the status the whole run would have had; 2, with the report and the reason
// on standard error, when they cannot be merged.
int run_merge(const FolderProgram& program, const FolderOptions& options,
              const EngineSettings& settings) {
  MergeResult result = merge_reports(options.paths);
  // With --run-id, the reports must be of that run.
  if (result.merged && options.run_id &&
      result.merged->run_id_json != json_string(*options.run_id)) {
    result = {std::nullopt,
              {{}, "the reports' run id is " + result.merged->run_id_json + ", not --run-id's"}};
  }
  const std::string name(program.name);
  const bool json = options.format == ReportFormat::json;
  std::string output;
  int status = kStatusNotDone;
  if (!result.merged) {
    const MergeRefusal& refusal = result.refusal;
    const std::string error =
        "cannot merge" +
        (refusal.report.empty() ? std::string() : " " + escape_name(refusal.report)) + ": " +
        refusal.reason;
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
    if (json) {
      SummaryFacts facts = summary_facts(program, options, settings, status, error);
      facts.paths = {};
      output = json_summary(RunSummary{}, facts);
    }
  } else {
    status = result.merged->status;
    output =
        json ? merged_json_summary(*result.merged, program.outcomes, program.name, LOMVIK_VERSION)
             : merged_text(program, *result.merged);
  }
  if (options.verbosity == Verbosity::none) return status;
  errno = 0;
  if (std::fputs(output.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "%s: write error: %s\n", name.c_str(),
                 error_text(errno != 0 ? errno : EIO).c_str());
    return kStatusNotDone;
  }
  return status;
}

#ifdef LOMVIK_HAS_STATE
// A run that cannot begin once its command line was read: the reason on standard error and, with
// --json, in a summary object on standard output; status 2.
int cannot_begin(const FolderProgram& program, const FolderOptions& options,
                 const EngineSettings& settings, const std::string& message) {
  const Refusal refusal{program, options, settings, std::nullopt, false};
  refusal.cannot_begin(message);
  return refusal.said(options.format == ReportFormat::json, options.junit);
}

// Set by SIGTERM and SIGINT in a run with a state, which then stops as a limit stops it.
std::atomic<bool> interrupted{false};

extern "C" void note_interrupt(int) { interrupted.store(true); }

void stop_at_interrupt() {
  struct sigaction action {};
  action.sa_handler = note_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

// Opens the state (--state) into storage; the status to end with when it cannot be used. A new
// one is said to be new.
std::optional<int> open_state(const FolderProgram& program, const FolderOptions& options,
                              const EngineSettings& settings,
                              std::unique_ptr<StateStore>& storage) {
  if (!options.state_path) return std::nullopt;
  auto opened = StateStore::open(*options.state_path);
  if (auto* failure = std::get_if<StateFailure>(&opened)) {
    return cannot_begin(program, options, settings,
                        state_failure_text(*options.state_path, *failure));
  }
  storage = std::move(std::get<std::unique_ptr<StateStore>>(opened));
  if (storage->created() && options.verbosity != Verbosity::none) {
    std::fprintf(stderr, "%s: new state %s\n", std::string(program.name).c_str(),
                 escape_name(*options.state_path).c_str());
  }
  return std::nullopt;
}
#endif

}  // namespace

int run_folder_program(int argc, const char* const* argv, const FolderProgram& program) {
  FolderOptions options;
  EngineSettings settings;
  settings.job = program.job;
  if (const auto status = parse_folder_options(argc, argv, program, options, settings)) {
    return *status;
  }
  if (options.merge) return run_merge(program, options, settings);
#ifdef LOMVIK_HAS_STATE
  std::unique_ptr<StateStore> state;
  if (const auto status = open_state(program, options, settings, state)) return *status;
  settings.state = state.get();
  if (state) {
    stop_at_interrupt();
    settings.interrupt = &interrupted;
  }
#endif
  // The report is begun before any file is read, so that one that cannot be written stops the run
  // at once.
  std::optional<JunitReport> junit;
  if (!options.junit.empty()) {
    auto begun = JunitReport::begin(options.junit, program.name);
    if (!begun) {
      const Refusal refusal{program, options, settings, std::nullopt, false};
      refusal.cannot_begin("cannot write the report " + escape_name(options.junit) +
                           " (--junit): " + error_text(begun.error()));
      return refusal.said(options.format == ReportFormat::json, {});
    }
    junit.emplace(std::move(*begun));
  }
  std::optional<ProgressLine> progress;
  ProgressLine* const line = start_progress(options, program.name, progress);
  if (line != nullptr && (settings.max_bytes || settings.max_duration)) {
    line->set_limits(settings.max_bytes.value_or(0),
                     settings.max_duration ? settings.max_duration->count() : 0);
  }
  Reporter reporter(options.verbosity, options.format, options.line_end, line);
  RunSummary reported;
  if (options.format == ReportFormat::json && reporter.summary_wanted()) {
    json_last_words = {&program, &options, &settings, &reported};
    say_when_out_of_memory(say_json_summary_out_of_memory);
  }
  JunitReport* const report = junit ? &*junit : nullptr;
  const RunSummary summary = run_folder_engine(
      options.paths, settings,
      [&reporter, &reported, report](const Record& record) {
        reporter.report(record);
        reported.add(record.outcome.outcome);
        if (report != nullptr) report->add(record);
      },
      line);
  say_when_out_of_memory(nullptr);
  json_last_words = {};
  if (line != nullptr) line->stop();
  return end_run(program, options, settings, reporter, summary, report);
}

}  // namespace lomvik
