#include "cli/check.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/entry.h"
#include "cli/folder_command.h"
#include "cli/progress_line.h"
#include "cli/report.h"
#include "engine/check_engine.h"
#include "engine/work_queue.h"
#include "io/file.h"

namespace lomvik {

namespace {

constexpr char kProgram[] = "Lomvik-check";

constexpr char kHelp[] =
    "Usage: Lomvik-check [OPTION]... PATH...\n"
    "Check data files against their inf files (the data file's name with .inf\n"
    "appended). A PATH that is a folder is searched, with its subfolders, for inf\n"
    "files; each one whose data file exists is checked. A PATH that names an inf\n"
    "file checks its data file. Each data file is checked once, at its first mention.\n"
    "\n"
    "For each data file: the inf file holds at least 8 bytes, of which bytes 0-7 are\n"
    "lowercase hexadecimal digits; its seal (bytes 0-3) is the CRC of its bytes 4 to\n"
    "the end; and its data CRC (bytes 4-7) is the CRC of the data file.\n"
    "\n"
    "  -q, --quiet            print only the files that failed\n"
    "  -s, --status           print nothing; the exit status tells\n"
    "      --unstamped        in folders, also report every file without an inf file\n"
    "      --ignore-missing   skip, without a line, an inf file whose data file is\n"
    "                         missing\n"
    "      --files0-from=FILE read the PATHs from FILE, each ended by a NUL (- for\n"
    "                         standard input)\n"
    "      --json             print one JSON object per file, and one with the totals\n"
    "      --progress         keep a status line on standard error (default on a\n"
    "                         terminal)\n"
    "      --no-progress      no status line\n"
    "  -h, --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "  --                     end of options\n"
    "\n"
    "Exit status: 0 if every file passed, 1 if a CRC did not match (and every file\n"
    "could be read), 2 if a file could not be read, an inf file was malformed or a\n"
    "file had no inf file, if no file was checked, or if the command line was wrong.\n";

// The summary and the exit status: 0 when every file passed, 1 when a CRC did not match and
// every file could be read, 2 otherwise.
int finish(Reporter& reporter, bool unstamped) {
  const std::uint64_t mismatched = reporter.count(Outcome::mismatch);
  const std::uint64_t malformed = reporter.count(Outcome::malformed);
  const std::uint64_t unreadable = reporter.count(Outcome::unreadable);
  const std::uint64_t without_inf = reporter.count(Outcome::unstamped);
  const std::uint64_t files = reporter.records();
  const std::uint64_t failed = reporter.failures();
  int status = 0;
  if (files == 0 || malformed != 0 || unreadable != 0 || without_inf != 0) {
    status = 2;
  } else if (mismatched != 0) {
    status = 1;
  }
  reporter.summary_object(
      ",\"passed\":" + std::to_string(files - failed) + ",\"failed\":" + std::to_string(failed) +
          ",\"mismatched\":" + std::to_string(mismatched) + ",\"malformed\":" +
          std::to_string(malformed) + ",\"unreadable\":" + std::to_string(unreadable) +
          ",\"unstamped\":" + std::to_string(without_inf),
      status);
  const bool output_ok = reporter.finish_output();
  if (reporter.summary_wanted()) {
    if (files == 0) {
      std::fprintf(stderr, "%s: no files checked\n", kProgram);
    } else if (failed != 0) {
      std::string summary = std::string(kProgram) + ": " + std::to_string(failed) + " of " +
                            std::to_string(files) + " files failed: " + std::to_string(mismatched) +
                            " mismatched, " + std::to_string(malformed) + " malformed, " +
                            std::to_string(unreadable) + " could not be read";
      if (unstamped || without_inf != 0) {
        summary += ", " + std::to_string(without_inf) + " without inf file";
      }
      summary += '\n';
      std::fputs(summary.c_str(), stderr);
    }
  }
  return output_ok ? status : 2;
}

int check_all(int argc, const char* const* argv) {
  FolderOptions options;
  CheckSettings settings;
  FolderProgram program{kProgram, kHelp};
  program.long_option = [&settings](std::string_view option) {
    if (option == "--unstamped") {
      settings.unstamped = true;
    } else if (option == "--ignore-missing") {
      settings.ignore_missing = true;
    } else {
      return false;
    }
    return true;
  };
  if (const auto status = parse_folder_options(argc, argv, program, options)) return *status;
  // The status line goes to a person at a terminal, and never where only the status counts.
  std::optional<ProgressLine> progress;
  ProgressLine* const line = start_progress(options, kProgram, progress);
  Reporter reporter(options.verbosity, options.format, line);
  const auto working = std::make_shared<const io::Folder>(io::Folder::working());
  // One named file is checked at once; anything more is shared among the workers.
  const auto first = options.paths.empty() ? io::Result<io::FileInfo>(io::FileInfo{})
                                           : working->stat(options.paths[0]);
  const bool one_file =
      options.paths.size() <= 1 && !(first && first->kind == io::FileKind::directory);
  std::atomic<bool> waited_for_disk{false};
  settings.waited_for_disk = &waited_for_disk;
  run_work(one_file, reporter, line, waited_for_disk,
           [&](WorkQueue& queue, std::size_t open_folders) {
             Mentions mentions;
             for (const std::string& path : options.paths) {
               add_check_path(path, settings, mentions, queue, working, open_folders, line);
             }
           });
  if (line != nullptr) line->stop();
  return finish(reporter, settings.unstamped);
}

}  // namespace

int run_check(int argc, const char* const* argv) {
  end_when_out_of_memory([] { std::fputs("Lomvik-check: out of memory\n", stderr); }, 2);
  return check_all(argc, argv);
}

}  // namespace lomvik
