#include "cli/stamp.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/entry.h"
#include "cli/folder_command.h"
#include "cli/progress_line.h"
#include "cli/report.h"
#include "engine/reasons.h"
#include "engine/stamp_engine.h"
#include "engine/work_queue.h"

namespace lomvik {

namespace {

constexpr char kProgram[] = "Lomvik-stamp";

constexpr char kHelp[] =
    "Usage: Lomvik-stamp [OPTION]... PATH...\n"
    "Stamp data files: give each its inf file (the data file's name with .inf\n"
    "appended), holding the CRC of the data file and sealed with the CRC of its own\n"
    "content, byte for byte as Lomvik writes it. A PATH that is a folder stands for\n"
    "every regular file in it and its subfolders whose name does not end in .inf. A\n"
    "PATH that names an inf file stands for its data file.\n"
    "\n"
    "By default a missing inf file is created; an inf file whose data CRC differs is\n"
    "updated (its tail kept) when the data file was modified after it, and reported\n"
    "as damaged when not; a wrong seal and a malformed inf file are reported, and\n"
    "nothing is written for them.\n"
    "\n"
    "  -n, --new              give every data file a new inf file (tails are lost)\n"
    "  -i, --reseal           only re-seal existing inf files; data files are not\n"
    "                         read\n"
    "      --force            write over damaged, wrongly sealed and malformed inf\n"
    "                         files\n"
    "      --dry-run          write nothing; say what would be done\n"
    "      --exclude=PATTERN  leave alone the files a shell pattern matches (their\n"
    "                         name, or their path below the PATH when PATTERN holds\n"
    "                         a /)\n"
    "      --files0-from=FILE read the PATHs from FILE, each ended by a NUL (- for\n"
    "                         standard input)\n"
    "  -q, --quiet            print only the files that failed\n"
    "  -s, --status           print nothing; the exit status tells\n"
    "      --json             print one JSON object per file, and one with the totals\n"
    "      --progress         keep a status line on standard error (default on a\n"
    "                         terminal)\n"
    "      --no-progress      no status line\n"
    "  -h, --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "  --                     end of options\n"
    "\n"
    "What is written is made durable (forced onto the disk) before the run ends.\n"
    "\n"
    "Exit status: 0 if every file was stamped or left as it was, 1 if an inf file was\n"
    "damaged, wrongly sealed or malformed, 2 if anything could not be read, written\n"
    "or made durable, if no file was found, or if the command line was wrong.\n";

// The summary and the exit status: the highest of every file's (0, 1, 2), and 2 when no file was
// found or what was written could not be made durable.
int finish(Reporter& reporter, const std::vector<DurabilityFailure>& durability, bool dry_run) {
  const std::uint64_t damaged = reporter.count(Outcome::damaged);
  const std::uint64_t seal = reporter.count(Outcome::seal_mismatch);
  const std::uint64_t malformed = reporter.count(Outcome::malformed);
  const std::uint64_t errors = reporter.count(Outcome::failed);
  const std::uint64_t files = reporter.records();
  const std::uint64_t failed = reporter.failures();
  int status = 0;
  if (files == 0 || errors != 0 || !durability.empty()) {
    status = 2;
  } else if (failed != 0) {
    status = 1;
  }
  std::string fields;
  for (const Outcome outcome :
       {Outcome::created, Outcome::updated, Outcome::unchanged, Outcome::resealed, Outcome::damaged,
        Outcome::seal_mismatch, Outcome::malformed}) {
    fields += ",\"" + std::string(outcome_word(outcome)) +
              "\":" + std::to_string(reporter.count(outcome));
  }
  fields += ",\"errors\":" + std::to_string(errors) + ",\"failed\":" + std::to_string(failed) +
            ",\"durable\":" + (durability.empty() ? "true" : "false");
  if (dry_run) fields += ",\"dry_run\":true";
  reporter.summary_object(fields, status);
  const bool output_ok = reporter.finish_output();
  if (reporter.summary_wanted()) {
    if (files == 0) {
      std::fprintf(stderr, "%s: no files found\n", kProgram);
    } else if (failed != 0) {
      const std::string summary =
          std::string(kProgram) + ": " + std::to_string(failed) + " of " + std::to_string(files) +
          " files failed: " + std::to_string(damaged) + " damaged, " + std::to_string(seal) +
          " with a wrong seal, " + std::to_string(malformed) + " malformed, " +
          std::to_string(errors) + " could not be stamped\n";
      std::fputs(summary.c_str(), stderr);
    }
  }
  // Said even with -s: a run that said nothing would be taken for a good one.
  for (const DurabilityFailure& failure : durability) {
    std::fprintf(stderr, "%s: cannot make the stamps in %s durable: %s\n", kProgram,
                 escape_name(failure.folder).c_str(), error_text(failure.error).c_str());
  }
  return output_ok ? status : 2;
}

int stamp_all(int argc, const char* const* argv) {
  FolderOptions options;
  StampSettings settings;
  FolderProgram program{kProgram, kHelp};
  program.long_option = [&settings](std::string_view option) {
    if (option == "--new") {
      settings.mode = StampMode::create;
    } else if (option == "--reseal") {
      settings.mode = StampMode::reseal;
    } else if (option == "--force") {
      settings.force = true;
    } else if (option == "--dry-run") {
      settings.dry_run = true;
    } else {
      return false;
    }
    return true;
  };
  program.short_option = [&settings](char letter) {
    if (letter == 'n') {
      settings.mode = StampMode::create;
    } else if (letter == 'i') {
      settings.mode = StampMode::reseal;
    } else {
      return false;
    }
    return true;
  };
  program.long_takes_value = [](std::string_view option) { return option == "--exclude"; };
  program.long_option_with_value = [&settings](std::string_view, std::string_view pattern) {
    if (pattern.empty()) return false;
    settings.excludes.emplace_back(pattern);
    return true;
  };
  if (const auto status = parse_folder_options(argc, argv, program, options)) return *status;

  std::optional<ProgressLine> progress;
  ProgressLine* const line = start_progress(options, kProgram, progress);
  Reporter reporter(options.verbosity, options.format, line);
  const bool dry_run = settings.dry_run;
  StampRun run(std::move(settings), options.paths, line);
  run_work(
      false, reporter, line, run.waited_for_disk(),
      [&run](WorkQueue& queue, std::size_t open_folders) { run.add_paths(queue, open_folders); });
  const std::vector<DurabilityFailure> durability = run.make_durable();
  if (line != nullptr) line->stop();
  return finish(reporter, durability, dry_run);
}

}  // namespace

int run_stamp(int argc, const char* const* argv) {
  end_when_out_of_memory([] { std::fputs("Lomvik-stamp: out of memory\n", stderr); }, 2);
  return stamp_all(argc, argv);
}

}  // namespace lomvik
