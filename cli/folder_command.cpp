#include "cli/folder_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "cli/progress_line.h"
#include "cli/wildcards.h"
#include "engine/record.h"
#include "inf/words.h"
#include "io/file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace lomvik {

namespace {

// Reads the NUL-separated names of a file (standard input for "-") into names. The error number
// when it cannot be read.
int read_names(const std::string& list, std::vector<std::string>& names) {
  std::string content;
  if (list == "-") {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) content.append(buffer, got);
    if (std::ferror(stdin)) return EIO;
  } else {
    auto file = io::File::open(list, io::Access::read, io::Blocking::allowed);
    if (!file) return file.error();
    std::uint8_t buffer[65536];
    for (;;) {
      const auto got = file->read(buffer);
      if (!got) return got.error();
      if (*got == 0) break;
      content.append(reinterpret_cast<const char*>(buffer), *got);
    }
  }
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\0', start);
    if (end == std::string::npos) end = content.size();
    names.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}

}  // namespace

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

std::optional<int> parse_folder_options(int argc, const char* const* argv,
                                        const FolderProgram& program, FolderOptions& options) {
  const std::string name(program.name);
  bool options_ended = false;
  std::optional<std::string> list;
  const auto help = [&program] {
    std::fwrite(program.help.data(), 1, program.help.size(), stdout);
    std::fputc('\n', stdout);
    std::fputs(report_problems_line().c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 2;
  };
  const auto wrong = [&name](const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", name.c_str(), message.c_str(), name.c_str());
    return 2;
  };
  const auto quiet = [&options] {
    if (options.verbosity == Verbosity::all) options.verbosity = Verbosity::failures;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (options_ended || argument.size() < 2 || argument[0] != '-') {
      if (argument.empty()) {
        std::fprintf(stderr, "%s: an empty PATH names no file\n", name.c_str());
        return 2;
      }
      for (std::string& path : expand_wildcards(std::string(argument))) {
        options.paths.push_back(std::move(path));
      }
    } else if (argument == "--") {
      options_ended = true;
    } else if (argument == "--quiet") {
      quiet();
    } else if (argument == "--status") {
      options.verbosity = Verbosity::none;
    } else if (argument == "--json") {
      options.format = ReportFormat::json;
    } else if (argument == "--progress") {
      options.progress = ProgressChoice::on;
    } else if (argument == "--no-progress") {
      options.progress = ProgressChoice::off;
    } else if (argument == "--help") {
      return help();
    } else if (argument == "--version") {
      std::fputs(version_text(name).c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 2;
    } else if (argument.starts_with("--")) {
      // --name VALUE and --name=VALUE; --name alone.
      const std::size_t equals = argument.find('=');
      const std::string_view option = argument.substr(0, equals);
      const bool files0 = option == "--files0-from";
      if (files0 || program.long_takes_value(option)) {
        std::string_view value;
        if (equals != std::string_view::npos) {
          value = argument.substr(equals + 1);
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          return wrong("option '" + std::string(option) + "' needs a value");
        }
        if (files0) {
          list = std::string(value);
        } else if (!program.long_option_with_value(option, value)) {
          return wrong("invalid value for '" + std::string(option) + "': '" + escape_name(value) +
                       "'");
        }
      } else if (equals != std::string_view::npos || !program.long_option(argument)) {
        return wrong("unknown option '" + escape_name(argument) + "'");
      }
    } else {
      // Short options, alone or together (-qs).
      for (const char letter : argument.substr(1)) {
        if (letter == 'q') {
          quiet();
        } else if (letter == 's') {
          options.verbosity = Verbosity::none;
        } else if (letter == 'h') {
          return help();
        } else if (!program.short_option(letter)) {
          return wrong("unknown option '" + escape_name(argument) + "'");
        }
      }
    }
  }
  if (list) {
    // As GNU du and wc take them: the names of a list, and no other PATH beside.
    if (!options.paths.empty()) {
      return wrong("PATHs cannot be given with --files0-from");
    }
    if (const int error = read_names(*list, options.paths); error != 0) {
      std::fprintf(stderr, "%s: cannot read %s: %s\n", name.c_str(), escape_name(*list).c_str(),
                   error_text(error).c_str());
      return 2;
    }
    for (const std::string& path : options.paths) {
      if (path.empty()) {
        std::fprintf(stderr, "%s: %s: an empty name names no file\n", name.c_str(),
                     escape_name(*list).c_str());
        return 2;
      }
    }
  } else if (options.paths.empty()) {
    return wrong("no PATH given");
  }
  return std::nullopt;
}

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

// How the summary line counts the files of an outcome that failed: "2 malformed".
std::string_view counted_as(Outcome outcome) {
  switch (outcome) {
    case Outcome::seal_mismatch:
      return "with a wrong seal";
    case Outcome::unstamped:
      return "without inf file";
    case Outcome::orphan:
      return "without data file";
    case Outcome::unreadable:
      return "could not be read";
    case Outcome::unwritable:
      return "could not be written";
    default:
      return outcome_word(outcome);
  }
}

int finish(const FolderProgram& program, const EngineSettings& settings, Reporter& reporter,
           const RunSummary& summary) {
  int status = summary.severity;
  if (summary.files == 0 || !summary.durability.empty()) status = 2;
  if (reporter.format() == ReportFormat::json) {
    std::string json = "{\"summary\":true,\"files\":" + std::to_string(summary.files);
    for (const Outcome outcome : program.outcomes) {
      json += ",\"" + std::string(outcome_word(outcome)) +
              "\":" + std::to_string(summary.count(outcome));
    }
    json += ",\"failed\":" + std::to_string(summary.failed);
    if (settings.job == Job::stamp) {
      json += std::string(",\"durable\":") + (summary.durability.empty() ? "true" : "false");
      if (settings.stamp.dry_run) json += ",\"dry_run\":true";
    }
    json += ",\"status\":" + std::to_string(status) + "}\n";
    reporter.print_raw(json);
  }
  const int write_error = reporter.finish_output();
  const std::string name(program.name);
  if (reporter.summary_wanted()) {
    if (summary.files == 0) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), std::string(program.nothing_found).c_str());
    } else if (summary.failed != 0) {
      std::string line = name + ": " + std::to_string(summary.failed) + " of " +
                         std::to_string(summary.files) + " files failed:";
      const char* separator = " ";
      for (const Outcome outcome : program.outcomes) {
        if (!is_failure(outcome) || summary.count(outcome) == 0) continue;
        line += separator + std::to_string(summary.count(outcome)) + " " +
                std::string(counted_as(outcome));
        separator = ", ";
      }
      line += '\n';
      std::fputs(line.c_str(), stderr);
    }
  }
  // Said even with -s: a run that said nothing would be taken for a good one.
  for (const DurabilityFailure& failure : summary.durability) {
    std::fprintf(stderr, "%s: cannot make the stamps in %s durable: %s\n", name.c_str(),
                 escape_name(failure.folder).c_str(), error_text(failure.error).c_str());
  }
  if (write_error != 0) {
    std::fprintf(stderr, "%s: write error: %s\n", name.c_str(), error_text(write_error).c_str());
    status = 2;
  }
  return status;
}

}  // namespace

int run_folder_program(const FolderProgram& program, const FolderOptions& options,
                       const EngineSettings& settings) {
  std::optional<ProgressLine> progress;
  ProgressLine* const line = start_progress(options, program.name, progress);
  Reporter reporter(options.verbosity, options.format, options.line_end, line);
  const RunSummary summary = run_folder_engine(
      options.paths, settings, [&reporter](const Record& record) { reporter.report(record); },
      line);
  if (line != nullptr) line->stop();
  return finish(program, settings, reporter, summary);
}

}  // namespace lomvik
