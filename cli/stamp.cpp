/*
 * Describes the Lomvik-stamp program to the shared folder-program runner and starts it: its name,
 * help text, job, the outcomes it may report and the message for a search that finds nothing all
 * go into one FolderProgram. run_stamp first hands end_when_out_of_memory a message for standard
 * error and the status 2, then passes the command line and that description to run_folder_program,
 * whose result is the exit status.
 */
#include "cli/stamp.h"

#include <cstdio>

#include "cli/entry.h"
#include "cli/folder_command.h"

namespace lomvik {

namespace {

constexpr char kProgram[] = "Lomvik-stamp";

// Printed for -h; the options and exit statuses it lists are carried out by run_folder_program, so
// a change in behaviour there also needs one here and in the comment of stamp.h.
constexpr char kHelp[] =
    "Usage: Lomvik-stamp [OPTION]... PATH...\n"
    "Stamp data files: give each its inf file (the data file's name with .inf\n"
    "appended), holding the CRC of the data file and sealed with the CRC of its own\n"
    "content, byte for byte as Lomvik writes it. A PATH that is a folder stands for\n"
    "every regular file in it and its subfolders whose name does not end in .inf; an\n"
    "inf file it finds without its data file is reported. A PATH that names an inf\n"
    "file stands for its data file.\n"
    "\n"
    "By default a missing inf file is created; an inf file whose data CRC differs is\n"
    "updated (its tail kept) when the data file was modified after it, and reported\n"
    "as damaged when not; a wrong seal and a malformed inf file are reported, and\n"
    "nothing is written for them.\n"
    "\n"
    "An inf file is made under a hidden name (.NAME.inf.PID-COUNT) before it takes\n"
    "its place. A folder search never takes such a file for a data file, and removes\n"
    "one that a run which was killed left behind: unlocked, and a minute old.\n"
    "\n"
    "  -n, --new              give every data file a new inf file (tails are lost)\n"
    "  -i, --reseal           only re-seal existing inf files; data files are not\n"
    "                         read\n"
    "      --force            write over damaged, wrongly sealed and malformed inf\n"
    "                         files\n"
    "      --dry-run          write nothing; say what would be done\n"
    "      --exclude=PATTERN  leave alone the files and folders a shell pattern\n"
    "                         matches (their name, or their path below the PATH\n"
    "                         when PATTERN holds a /)\n"
    "      --exclude-from=FILE  leave alone what the patterns in FILE match, one a\n"
    "                         line\n"
    "      --ignore-missing   skip, without a line, an inf file whose data file is\n"
    "                         missing\n"
    "      --files0-from=FILE read the PATHs from FILE, each ended by a NUL (- for\n"
    "                         standard input)\n"
    "  -j, --jobs=N           read at most N files at once\n"
    "  -q, --quiet            print only the files that failed\n"
    "  -s, --status           print nothing; the exit status tells\n"
    "      --json             print one JSON object per file, and one with the totals\n"
    "      --junit=FILE       also write a JUnit XML report to FILE (for CI): it\n"
    "                         fails exactly when the exit status is not 0\n"
    "  -z, --zero             end each line with a NUL, not a newline, and leave\n"
    "                         names as they are\n"
    "      --progress         keep a status line on standard error (default on a\n"
    "                         terminal)\n"
    "      --no-progress      no status line\n"
    "  -h, --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "  --                     end of options\n"
    "\n"
    "What is written is made durable (forced onto the disk) before the run ends.\n"
    "\n"
    "Exit status: 0 if every file was stamped or left as it was; 1 if an inf file was\n"
    "damaged, wrongly sealed or malformed; 2 if an inf file had no data file (or,\n"
    "with -i, a data file no inf file), if anything could not be read, written or\n"
    "made durable, if no file was found, or if the command line was wrong.\n";

// The twelve outcomes a file may get from this program; they go to the runner with the rest of
// kStamp.
constexpr Outcome kOutcomes[] = {Outcome::created,    Outcome::updated,       Outcome::unchanged,
                                 Outcome::resealed,   Outcome::seal_mismatch, Outcome::damaged,
                                 Outcome::malformed,  Outcome::unstamped,     Outcome::orphan,
                                 Outcome::unreadable, Outcome::unwritable,    Outcome::removed};

// The last field is the message for a run in which no file was found, which the help gives exit
// status 2.
constexpr FolderProgram kStamp{kProgram, kHelp, Job::stamp, kOutcomes, "no files found"};

}  // namespace

int run_stamp(int argc, const char* const* argv) {
  // Set before anything else runs, so that running out of memory while the command line is parsed
  // also gets this message and status 2, the status for anything that could not be done.
  end_when_out_of_memory([] { std::fputs("Lomvik-stamp: out of memory\n", stderr); }, 2);
  return run_folder_program(argc, argv, kStamp);
}

}  // namespace lomvik
