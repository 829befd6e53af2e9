// What the command lines of the folder programs (Lomvik-check, Lomvik-stamp) have in common: their
// options, parsed by the C library's getopt_long (so long options may be abbreviated, and short
// ones combine), the end of a run (its lines, summary and exit status), and the status line they
// keep on a terminal.
#pragma once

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
  // Entries of a --files0-from list that named no file: each was reported when it was read, and
  // the run ends with status 2.
  std::size_t empty_names = 0;
  std::optional<std::string> run_id;  // --run-id
  bool merge = false;                 // --merge: the PATHs are reports to merge
  // --junit: where the JUnit XML report goes; empty for none.
  std::string junit;
  std::optional<std::string> state_path;  // --state
};

struct FolderProgram {
  std::string_view name;  // "Lomvik-check"
  std::string_view help;
  Job job;
  // The outcomes the program can meet, in the order its summary counts them.
  std::span<const Outcome> outcomes;
  std::string_view nothing_found;  // the summary when no file was found: "no files checked"
};

// What --version prints: the program and package with the version, the copyright, the licence
// and the warranty, as GNU programs print them.
std::string version_text(std::string_view program);
// The line that ends every --help: where to report problems.
std::string report_problems_line();

// The whole run of a folder program: its command line read (0 after --help or --version, 2 for a
// wrong one, with a message on standard error and, with --json, a summary object that holds it on
// standard output), its job done on the PATHs, a line per file, the summary (a JSON object, and a
// line on standard error when anything failed), and the exit status, the highest of every file's:
// 0 when all is as it should be, 1 when an inf file holds what is not right, 2 when anything could
// not be done (nothing found, what was written not made durable, standard output not written).
int run_folder_program(int argc, const char* const* argv, const FolderProgram& program);

}  // namespace lomvik
