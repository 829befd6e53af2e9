/*
 * Lomvik-check's entry point. It sets the program's name, its help text, its job (Job::check) and
 * the outcomes it counts, and bundles them into one constant FolderProgram. run_check then passes
 * that to run_folder_program together with argc and argv. Before doing so, it arranges how running
 * out of memory ends the program.
 */
#include "cli/check.h"

#include <cstdio>

#include "cli/entry.h"
#include "cli/folder_command.h"

namespace lomvik {

namespace {

// Capitalised as in the usage lines of the help below; the out-of-memory message in run_check
// spells the same name again as its own literal.
constexpr char kProgram[] = "Lomvik-check";

// Adjacent literals join into one string, closed by the lone semicolon. The #ifdef blocks add the
// --state options and their exit-status sentence only when LOMVIK_HAS_STATE is defined; otherwise
// they add a line saying --state is absent, so the help lists what the build accepts. Worked shard
// rule: a path whose hash is 10, with N = 4, gives 10 mod 4 = 2, plus 1, so shard 3 of 4.
constexpr char kHelp[] =
    "Usage: Lomvik-check [OPTION]... PATH...\n"
    "  or:  Lomvik-check --merge [--json] REPORT...\n"
    "Check data files against their inf files (the data file's name with .inf\n"
    "appended). A PATH that is a folder is searched, with its subfolders: each data\n"
    "file that has an inf file is checked, and each inf file without its data file\n"
    "is reported. A PATH that names an inf file checks its data file. Each data file\n"
    "is checked once, however it is named.\n"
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
    "      --exclude=PATTERN  leave out the files and folders a shell pattern\n"
    "                         matches (their name, or their path below the PATH\n"
    "                         when PATTERN holds a /)\n"
    "      --exclude-from=FILE  leave out what the patterns in FILE match, one a line\n"
    "      --files0-from=FILE read the PATHs from FILE, each ended by a NUL (- for\n"
    "                         standard input)\n"
    "  -j, --jobs=N           read at most N files at once\n"
    "      --shard=I/N        check only shard I of N (1 <= I <= N, counted from 1):\n"
    "                         a file's shard is the FNV-1a 64 hash of its path below\n"
    "                         the PATH (its name, for a PATH that is a file) modulo\n"
    "                         N, plus 1; an inf file without its data file and a\n"
    "                         file without an inf file go by the data file's path.\n"
    "                         A shard that holds no file ends with status 0\n"
    "      --run-id=TEXT      name the run in the JSON summary (the shards of one\n"
    "                         run share it); with --merge, the run the reports\n"
    "                         must be of\n"
    "      --merge            merge the --json REPORTs of the shards (or the limited\n"
    "                         runs) of one run: print their combined summary (its\n"
    "                         files' lines are not printed again) and end with the\n"
    "                         status the whole run would have had; 2 when a report\n"
    "                         is missing, cut short, interrupted, of another run, or\n"
    "                         a shard is missing or given twice\n"
#ifdef LOMVIK_HAS_STATE
    "      --state=FILE       remember in FILE (made when missing) what was verified,\n"
    "                         when, and with what result\n"
    "      --max-bytes=SIZE   with --state, read at most SIZE bytes (K, M, G, T: KiB,\n"
    "                         MiB, GiB, TiB); the next run goes on where it stopped\n"
    "      --max-duration=TIME  with --state, begin no read after TIME (seconds, or\n"
    "                         with s, m, h or d)\n"
    "      --forget-missing   with --state, forget the files it remembers under the\n"
    "                         PATHs that are gone (else reported missing each run)\n"
#endif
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
    "Exit status: 0 if every file passed; 1 if an inf file holds what is not right (a\n"
    "wrong seal, a data CRC that differs, a malformed inf file) and every file could\n"
    "be read; 2 if a file had no inf file or an inf file no data file, if a file\n"
    "could not be read, if no file was checked, or if the command line was wrong.\n"
#ifdef LOMVIK_HAS_STATE
    "With --state, also 2 if the state cannot be used or written, if it finds none\n"
    "of the files it remembers, if a file it remembers is gone, or if SIGTERM or\n"
    "SIGINT stopped the run; a run that a limit ends is 0 if nothing was wrong.\n"
#endif
#ifndef LOMVIK_HAS_STATE
    "\n"
    "This build has no --state (it is built without SQLite).\n"
#endif
    ;

// Eight outcomes, from ok to unreadable, given to the FolderProgram in this order as the set this
// program works with.
constexpr Outcome kOutcomes[] = {Outcome::ok,     Outcome::seal_mismatch, Outcome::damaged,
                                 Outcome::stale,  Outcome::malformed,     Outcome::unstamped,
                                 Outcome::orphan, Outcome::unreadable};

// Built at compile time from namespace-scope constants, so whatever it refers to lives for the
// whole run. "no files checked" is the text for the help's case of a run that checked no file,
// which exits with status 2.
constexpr FolderProgram kCheck{kProgram, kHelp, Job::check, kOutcomes, "no files checked"};

}  // namespace

int run_check(int argc, const char* const* argv) {
  // Set up before the run begins so it covers all of it: on running out of memory, the message is
  // printed to standard error and 2 is the status, the same status the help gives for a file that
  // could not be read.
  end_when_out_of_memory([] { std::fputs("Lomvik-check: out of memory\n", stderr); }, 2);
  // argv is handed on whole, options and PATHs alike, and the returned status is the program's
  // exit status.
  return run_folder_program(argc, argv, kCheck);
}

}  // namespace lomvik
