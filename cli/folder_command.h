// What the command lines of the folder programs (Lomvik-check, Lomvik-stamp) have in common:
// -q, -s, --json, --progress, --no-progress, --files0-from, -h, --version, "--" and short options
// that combine; and the status line they keep on a terminal.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/report.h"
#include "engine/folder_engine.h"

namespace lomvik {

enum class ProgressChoice { terminal, on, off };

struct FolderOptions {
  Verbosity verbosity = Verbosity::all;
  ReportFormat format = ReportFormat::text;
  ProgressChoice progress = ProgressChoice::terminal;
  LineEnd line_end = LineEnd::newline;
  std::vector<std::string> paths;
};

struct FolderProgram {
  std::string_view name;  // "Lomvik-check"
  std::string_view help;
  // The outcomes the program can meet, in the order its summary counts them.
  std::span<const Outcome> outcomes;
  std::string_view nothing_found;  // the summary when no file was found: "no files checked"
  // The program's own options: each returns false for one it does not know. A long option that
  // takes a value (long_takes_value) gets it from "--name=VALUE" or from the next argument.
  std::function<bool(std::string_view option)> long_option = [](std::string_view) { return false; };
  std::function<bool(std::string_view option)> long_takes_value = [](std::string_view) {
    return false;
  };
  std::function<bool(std::string_view option, std::string_view value)> long_option_with_value =
      [](std::string_view, std::string_view) { return false; };
  std::function<bool(char letter)> short_option = [](char) { return false; };
};

// What --version prints: the program and package with the version, the copyright, the licence
// and the warranty, as GNU programs print them.
std::string version_text(std::string_view program);
// The line that ends every --help: where to report problems.
std::string report_problems_line();

// Fills options from the command line, or returns the status to end with: 0 after --help or
// --version, 2 for a wrong command line (with a message on standard error).
std::optional<int> parse_folder_options(int argc, const char* const* argv,
                                        const FolderProgram& program, FolderOptions& options);

// Runs the program's job on the PATHs and ends the run: a line per file, the summary (a JSON
// object, and a line on standard error when anything failed), and the exit status, the highest of
// every file's: 0 when all is as it should be, 1 when an inf file holds what is not right, 2 when
// anything could not be done (nothing found, what was written not made durable, standard output
// not written).
int run_folder_program(const FolderProgram& program, const FolderOptions& options,
                       const EngineSettings& settings);

}  // namespace lomvik
