// What the command lines of the folder programs (Lomvik-check, Lomvik-stamp) have in common:
// -q, -s, --json, --progress, --no-progress, --files0-from, -h, --version, "--" and short options
// that combine; and the status line they keep on a terminal.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/progress_line.h"
#include "cli/report.h"
#include "engine/work_queue.h"

namespace lomvik {

enum class ProgressChoice { terminal, on, off };

struct FolderOptions {
  Verbosity verbosity = Verbosity::all;
  ReportFormat format = ReportFormat::text;
  ProgressChoice progress = ProgressChoice::terminal;
  std::vector<std::string> paths;
};

struct FolderProgram {
  std::string_view name;  // "Lomvik-check"
  std::string_view help;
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

// Runs the work that add puts in a queue: on workers (none when one_file), which grow in number
// while waited_for_disk is found set, the records handed to reporter in order, the status line
// told of the progress and of the total once add is done. add gets the queue and how many folders
// a walk may hold open.
void run_work(bool one_file, Reporter& reporter, ProgressLine* line,
              std::atomic<bool>& waited_for_disk,
              const std::function<void(WorkQueue& queue, std::size_t open_folders)>& add);

// The status line, when it is wanted: on a terminal (or with --progress), never with -s or
// --no-progress, and not when no thread can be had to draw it. Kept in storage.
ProgressLine* start_progress(const FolderOptions& options, std::string_view program,
                             std::optional<ProgressLine>& storage);

}  // namespace lomvik
