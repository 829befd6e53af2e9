/* lomvik.h: the C interface of Lomvik, the ZK8/ZK9 crc calculator. The one header a C program
 * includes, and the stable promise of liblomvik.so.1: plain C99, every name under the prefix
 * lomvik_ (LOMVIK_ for macros), no C++ type and no exception across it.
 *
 * What it holds:
 * - the CRC: one call over a buffer (lomvik_crc), a streaming state (lomvik_crc_init, _update,
 *   _final), the combine of two CRCs with the second's length (lomvik_crc_combine), and the CRC
 *   of a file (lomvik_crc_of_file);
 * - one data file in one call: stamped in any mode of Lomvik and Lomvik-stamp (lomvik_stamp) or
 *   checked as Lomvik-check checks it (lomvik_check);
 * - the folder engine of Lomvik-check and Lomvik-stamp (lomvik_check_tree, lomvik_stamp_tree):
 *   each file's result handed to a callback, in the programs' order, and a summary at the end.
 *
 * Results are plain structs (lomvik_result) in the programs' vocabulary: the outcome (its JSON
 * word: lomvik_outcome_word), what went wrong (lomvik_problem_word) and the system's error number,
 * and the four CRCs where they were read. The words a program prints after FAILED come from
 * lomvik_reason, into a buffer of the caller's. Nothing the library returns has to be freed.
 *
 * Each struct the library reads or fills begins with its size, which its init macro or function
 * sets (LOMVIK_RESULT_INIT, lomvik_result_init, ...): fields added later never break a program
 * built earlier (see "structs that grow" below).
 *
 * Errors are values. A function that takes a result returns LOMVIK_DONE once the result says what
 * became of the file, a failure of the file included (it could not be read, the inf file could
 * not be written, there was not enough memory); a negative status only when the call itself was
 * wrong (LOMVIK_ERROR_ARGUMENT) or a folder run could not go on (see lomvik_status).
 *
 * Every function may be called from several threads at once; a lomvik_crc_state is the caller's,
 * and one state must not be updated from two threads at once.
 *
 * Copyright (c) The Lomvik authors. MIT licence. */
#ifndef LOMVIK_H
#define LOMVIK_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* The version of this header: LOMVIK_VERSION_MAJOR, _MINOR, _PATCH, _NUMBER and _STRING, made by
 * the build. lomvik_version_number() gives the library's, which may be newer: the same major
 * version is the same ABI. */
#include "lomvik_version.h"

/* Marks each function of the interface: exported from the shared library, where every other
 * symbol is hidden. */
#if defined(_WIN32)
#define LOMVIK_API
#elif defined(__GNUC__) && __GNUC__ >= 4
#define LOMVIK_API __attribute__((visibility("default")))
#else
#define LOMVIK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* --- the version and the kernel ------------------------------------------------------------- */

/* LOMVIK_VERSION_NUMBER of the library that runs: 10000 * major + 100 * minor + patch. */
LOMVIK_API unsigned lomvik_version_number(void);
/* LOMVIK_VERSION_STRING of the library that runs: "MAJOR.MINOR.PATCH". */
LOMVIK_API const char* lomvik_version_string(void);
/* The name of the CRC kernel this process uses: "avx512", "avx2", "pclmul", "pmull" or
 * "portable" (no carry-less multiply was found, or LOMVIK_CRC_KERNEL asked for it). */
LOMVIK_API const char* lomvik_kernel(void);

/* --- structs that grow ------------------------------------------------------------------------ */

/* Each struct the library reads or fills (lomvik_stamp_options, lomvik_tree_options,
 * lomvik_result, lomvik_summary) begins with size_t size: the struct's size as the caller's header
 * lays it out. Its init macro in C (LOMVIK_STAMP_OPTIONS_INIT, LOMVIK_TREE_OPTIONS_INIT,
 * LOMVIK_RESULT_INIT, LOMVIK_SUMMARY_INIT, for a declaration) or its init function in C and C++
 * (lomvik_stamp_options_init, lomvik_tree_options_init, lomvik_result_init, lomvik_summary_init)
 * sets it, and every other field to 0, its default. A later version adds fields only at the end, so
 * that from the size the library knows which fields the caller has:
 * - an options struct is read only as far as its size covers; each field beyond it takes its
 *   default. A field this library does not know (a program built against a later header, run
 *   with an earlier library) must be 0, or the call is LOMVIK_ERROR_ARGUMENT: a program that asks
 *   for what the library cannot do is told so rather than served less;
 * - a result or a summary is written only as far as its size covers, a field the library does
 *   not know with 0;
 * - a size of 0, or one smaller than the struct of 1.1 (the first with a size), is
 *   LOMVIK_ERROR_ARGUMENT: the struct was not initialised;
 * - the result handed to a lomvik_tree_callback is the library's own, with the library's size:
 *   a field it does not cover (a later header's, with an earlier library) is not there.
 * A program built against 1.0's header, whose structs had no size, goes on working, unchanged:
 * it calls the functions of the version node LOMVIK_1.0, which the library keeps beside the
 * ones of LOMVIK_1.1 that take the structs with a size. */

/* --- statuses --------------------------------------------------------------------------------- */

typedef enum lomvik_status {
  LOMVIK_DONE = 0,            /* the call did its work; the result tells what became of a file */
  LOMVIK_ERROR_ARGUMENT = -1, /* a null pointer where one is needed, a mode or value out of range */
  LOMVIK_ERROR_MEMORY = -2,   /* a folder run ran out of memory outside the work on a file */
  LOMVIK_STOPPED = -3,        /* a folder run was stopped by its callback */
  LOMVIK_ERROR_SYSTEM = -4,   /* a folder run failed otherwise (a thread could not be started) */
  LOMVIK_REFUSED = -5,        /* 1.2: lomvik_merge: the reports cannot be merged (reason tells) */
  LOMVIK_ERROR_STATE = -6     /* since 1.2: a check's state file cannot be used (before any file
                                 is read; the summary's state_error tells why) */
} lomvik_status;

/* Since 1.2: why a check's state file (lomvik_tree_options.state) cannot be used. */
typedef enum lomvik_state_error {
  LOMVIK_STATE_OK = 0,
  LOMVIK_STATE_FOREIGN = 1,      /* not a Lomvik state file; it is left as it was */
  LOMVIK_STATE_NEWER = 2,        /* the state file of a newer Lomvik */
  LOMVIK_STATE_DAMAGED = 3,      /* damaged (its pages, or its journal); left as it was */
  LOMVIK_STATE_IN_USE = 4,       /* another run holds it */
  LOMVIK_STATE_FOREIGN_LINK = 5, /* it or its journal is another user's link */
  LOMVIK_STATE_CANNOT_OPEN = 6,  /* state_errno tells why */
  /* a read-only file system, a full disk (state_errno); also in the summary of a run that could
   * not remember all it found (its status is then 2) */
  LOMVIK_STATE_CANNOT_WRITE = 7
} lomvik_state_error;

/* The words of a status: "done", "invalid argument", ... (a string that lives forever). */
LOMVIK_API const char* lomvik_status_text(int status);

/* --- the CRC ---------------------------------------------------------------------------------- */

/* The tool's CRC: the reflected CRC-16 with polynomial 0xA82B (0xD415 reversed), initial value 0
 * and no final exclusive-or, kept with its two bytes exchanged, as the tool prints it ("59d2" for
 * "abc"). */
typedef uint16_t lomvik_crc_value;

/* The CRC of crc's bytes followed by length bytes at data (data may be null when length is 0):
 * lomvik_crc(lomvik_crc(0, a), b) is the CRC of a followed by b. */
LOMVIK_API lomvik_crc_value lomvik_crc(lomvik_crc_value crc, const void* data, size_t length);

/* A streaming state, owned by the caller. */
typedef struct lomvik_crc_state {
  lomvik_crc_value crc; /* the CRC of the bytes so far */
  uint64_t length;      /* how many bytes so far */
} lomvik_crc_state;

LOMVIK_API void lomvik_crc_init(lomvik_crc_state* state);
LOMVIK_API void lomvik_crc_update(lomvik_crc_state* state, const void* data, size_t length);
LOMVIK_API lomvik_crc_value lomvik_crc_final(const lomvik_crc_state* state);

/* The CRC of A followed by B, from the CRC of A, the CRC of B and the length of B: pieces of a
 * buffer checksummed apart (on several threads) give the CRC of the whole. */
LOMVIK_API lomvik_crc_value lomvik_crc_combine(lomvik_crc_value first, lomvik_crc_value second,
                                               uint64_t second_length);

/* The four lowercase hexadecimal digits the tool prints, and a NUL, into text. */
LOMVIK_API void lomvik_format_crc(lomvik_crc_value crc, char text[5]);

/* --- the vocabulary --------------------------------------------------------------------------- */

/* What became of one data file. The values are those of the C++ library's lomvik::Outcome; the
 * words (lomvik_outcome_word) those of the programs' JSON "result". */
typedef enum lomvik_outcome {
  LOMVIK_OUTCOME_OK = 0,        /* checked: the inf file is well formed, seal and data CRC match */
  LOMVIK_OUTCOME_CREATED,       /* a new inf file was made */
  LOMVIK_OUTCOME_UPDATED,       /* the inf file was stamped with the data file's new CRC */
  LOMVIK_OUTCOME_UNCHANGED,     /* the inf file was right, and nothing was written */
  LOMVIK_OUTCOME_RESEALED,      /* the inf file's seal was made right */
  LOMVIK_OUTCOME_VIEWED,        /* a CRC was shown, and nothing was written */
  LOMVIK_OUTCOME_SEAL_MISMATCH, /* the seal is not the CRC of the inf file's content */
  LOMVIK_OUTCOME_DAMAGED,       /* the data CRC differs; the data file was not modified after it */
  LOMVIK_OUTCOME_STALE,         /* the data CRC differs; the data file was modified after it */
  LOMVIK_OUTCOME_MALFORMED,     /* shorter than 8 bytes, or bytes 0-7 not lowercase hex digits */
  LOMVIK_OUTCOME_UNSTAMPED,     /* the data file has no inf file */
  LOMVIK_OUTCOME_ORPHAN,        /* the inf file has no data file */
  LOMVIK_OUTCOME_UNREADABLE,    /* a file or folder could not be read (problem says why) */
  LOMVIK_OUTCOME_UNWRITABLE,    /* the inf file could not be written (problem says why) */
  /* A file that a stamp killed while making an inf file left behind was removed (since 1.2: a
   * value a caller does not know is judged by lomvik_severity) */
  LOMVIK_OUTCOME_REMOVED
} lomvik_outcome;

#define LOMVIK_OUTCOME_COUNT 15

/* What went wrong, as the C++ library's lomvik::Problem. */
typedef enum lomvik_problem {
  LOMVIK_PROBLEM_NONE = 0,
  LOMVIK_PROBLEM_READ_FAILED,   /* could not be opened or read; error tells why */
  LOMVIK_PROBLEM_ENDED_EARLY,   /* held fewer bytes than its size said */
  LOMVIK_PROBLEM_CHANGED,       /* was written to while it was read */
  LOMVIK_PROBLEM_NOT_REGULAR,   /* a folder, FIFO, device or socket where a regular file is read */
  LOMVIK_PROBLEM_BROKEN_LINK,   /* a symbolic link that leads nowhere */
  LOMVIK_PROBLEM_FOREIGN_LINK,  /* a symbolic link that belongs to another user */
  LOMVIK_PROBLEM_LOCKED,        /* another process held a lock on it for too long */
  LOMVIK_PROBLEM_IS_DATA,       /* the inf file is the data file under another name */
  LOMVIK_PROBLEM_REPLACED,      /* its name led elsewhere once it had been read or locked */
  LOMVIK_PROBLEM_CANNOT_WRITE,  /* could not be written; error tells why */
  LOMVIK_PROBLEM_FOLDER_MOVED,  /* a folder was moved while a search was below it */
  LOMVIK_PROBLEM_OUT_OF_MEMORY, /* there was not enough memory to do the work */
  LOMVIK_PROBLEM_CANCELLED      /* the caller's cancel asked the work to end during the read */
} lomvik_problem;

/* The file a problem is about. */
typedef enum lomvik_subject {
  LOMVIK_SUBJECT_DATA = 0,
  LOMVIK_SUBJECT_INF,
  LOMVIK_SUBJECT_FOLDER
} lomvik_subject;

/* The problem's word: "none", "read_failed", "ended_early", "changed", "not_regular",
 * "broken_link", "foreign_link", "locked", "is_data", "replaced", "cannot_write",
 * "folder_moved", "out_of_memory", "cancelled"; "" for a value out of range. */
LOMVIK_API const char* lomvik_problem_word(lomvik_problem problem);
/* The subject's word: "data", "inf", "folder"; "" for a value out of range. */
LOMVIK_API const char* lomvik_subject_word(lomvik_subject subject);

/* Which of a result's values are known (lomvik_result.known). */
#define LOMVIK_KNOWN_SEAL 0x01u                 /* seal */
#define LOMVIK_KNOWN_INF_BODY_CRC 0x02u         /* inf_body_crc */
#define LOMVIK_KNOWN_STAMPED_DATA_CRC 0x04u     /* stamped_data_crc */
#define LOMVIK_KNOWN_DATA_CRC 0x08u             /* data_crc */
#define LOMVIK_KNOWN_MODIFIED_AFTER_STAMP 0x10u /* modified_after_stamp */

/* What became of one data file. The CRCs are as found before anything was written: the inf
 * file's two fields and the CRC of its bytes 4 to the end, once it was read and well formed; the
 * CRC of the data file, once it was read. */
typedef struct lomvik_result {
  size_t size; /* sizeof(lomvik_result): LOMVIK_RESULT_INIT, lomvik_result_init */
  lomvik_outcome outcome;
  lomvik_problem problem; /* LOMVIK_PROBLEM_NONE unless the outcome is a failure to do the work */
  lomvik_subject subject; /* the file the problem is about */
  int error;              /* the system's error number (errno), where the problem has one */
  unsigned known;         /* LOMVIK_KNOWN_* of the values below that were found */
  lomvik_crc_value seal;  /* bytes 0-3 of the inf file */
  lomvik_crc_value inf_body_crc;     /* the CRC of the inf file's bytes 4 to the end */
  lomvik_crc_value stamped_data_crc; /* bytes 4-7 of the inf file */
  lomvik_crc_value data_crc;         /* the CRC of the data file */
  int modified_after_stamp; /* with a data CRC that differs: the data file changed after it */
  int written;              /* the inf file was written */
  int dry_run;              /* a folder run's dry run: nothing was written, the outcome would be */
  uint64_t inf_size;        /* for a malformed inf file: the bytes it holds, up to 8 */
  /* Since 1.2: the inf file was replaced by a new file (it had other names, or had to get shorter)
   * that could not be given the old one's owner and group (a run not as root); it gives no more
   * access than the old one did, and the old one's ACL was not carried over. */
  int ownership_lost;
} lomvik_result;

#ifndef __cplusplus
#define LOMVIK_RESULT_INIT \
  { .size = sizeof(lomvik_result) }
#endif
static inline void lomvik_result_init(lomvik_result* result) {
  memset(result, 0, sizeof *result);
  result->size = sizeof *result;
}

/* The outcome's word in the programs' JSON: "ok", "created", ..., "unwritable"; "" for a value
 * out of range. */
LOMVIK_API const char* lomvik_outcome_word(lomvik_outcome outcome);
/* 0 for an outcome that is as it should be, 1 when an inf file holds what is not right, 2 when
 * the work could not be done: the exit status of the condition. 2 for a value out of range. */
LOMVIK_API int lomvik_severity(lomvik_outcome outcome);

/* The words the programs print after "FAILED" for a result about name (the data file; the inf
 * file for an orphan, the folder for one that could not be read), such as "cannot read x: No
 * such file or directory", names escaped as the programs escape them; "" for an outcome that is
 * no failure. Written into buffer as snprintf writes (at most size bytes with the NUL; nothing
 * with size 0, when buffer may be null); returns the length of the whole text, without the NUL,
 * or a negative status (a null result or name, a result without its size, a value out of
 * range). */
LOMVIK_API long lomvik_reason(const lomvik_result* result, const char* name, char* buffer,
                              size_t size);

/* --- one data file ---------------------------------------------------------------------------- */

typedef enum lomvik_mode {
  /* What is written depends on what is found (as Lomvik-stamp does): */
  LOMVIK_MODE_UPDATE = 0, /* make a missing inf file, update one whose data file changed after it */
  LOMVIK_MODE_CREATE,     /* a new inf file for every data file (Lomvik-stamp -n) */
  LOMVIK_MODE_RESEAL,     /* only re-seal inf files whose seal is wrong (Lomvik-stamp -i) */
  /* Whatever is found is written, from a data file of any kind (as Lomvik does): */
  LOMVIK_MODE_STAMP_IN_PLACE, /* bytes 0-7 of the existing inf file, then the seal (Lomvik FILE) */
  LOMVIK_MODE_STAMP_NEW,      /* a new inf file, or an existing one emptied (Lomvik -n FILE) */
  LOMVIK_MODE_SEAL_ONLY,      /* only the seal of the existing inf file (Lomvik -i FILE) */
  LOMVIK_MODE_SHOW_DATA_CRC,  /* nothing written: the data CRC (Lomvik -v FILE) */
  LOMVIK_MODE_SHOW_SEAL       /* nothing written: the seal it would write (Lomvik -i -v FILE) */
} lomvik_mode;

/* The mode's word, as the Python module takes it: "update", "create", "reseal",
 * "stamp_in_place", "stamp_new", "seal_only", "show_data_crc", "show_seal"; "" for a value out
 * of range. */
LOMVIK_API const char* lomvik_mode_word(lomvik_mode mode);

/* Asked now and then while a data file is read, at each block of it (256 KiB), from whichever
 * thread reads it (a large file is read by two): non-zero ends the work, and the file fails with
 * LOMVIK_PROBLEM_CANCELLED. It must be safe to call from any thread, and quick. */
typedef int (*lomvik_cancel_callback)(void* context);

typedef struct lomvik_stamp_options {
  size_t size; /* sizeof(lomvik_stamp_options): LOMVIK_STAMP_OPTIONS_INIT */
  lomvik_mode mode;
  int force;   /* write over a damaged, wrongly sealed or malformed inf file (update, reseal) */
  int dry_run; /* write nothing; the outcome tells what would be done */
  /* A way to end a long call (the CRC of a device, a file of many gigabytes), with the context
   * handed to it; null: the call is never cancelled. LOMVIK_MODE_SHOW_DATA_CRC makes
   * lomvik_stamp the CRC of a file that can be cancelled (not while a FIFO waits for its writer,
   * nor while a pipe's writer keeps it waiting for bytes: it is asked between blocks). */
  lomvik_cancel_callback cancel;
  void* cancel_context;
} lomvik_stamp_options;

#ifndef __cplusplus
#define LOMVIK_STAMP_OPTIONS_INIT \
  { .size = sizeof(lomvik_stamp_options) }
#endif
static inline void lomvik_stamp_options_init(lomvik_stamp_options* options) {
  memset(options, 0, sizeof *options);
  options->size = sizeof *options;
}

/* What a result holds after the calls on one file (lomvik_stamp, lomvik_check,
 * lomvik_check_cancellable, lomvik_crc_of_file), by kind of error:
 * - LOMVIK_ERROR_ARGUMENT (a wrong argument): the result is not touched.
 * - LOMVIK_DONE: the result is written whole, as far as its size covers (fields beyond it are
 *   not written). Whatever went wrong with the files is in it, not in the status:
 *   - the work was done, and the inf file holds what is not right (LOMVIK_OUTCOME_SEAL_MISMATCH,
 *     _DAMAGED, _STALE, _MALFORMED, _UNSTAMPED, _ORPHAN; severity 1): problem is
 *     LOMVIK_PROBLEM_NONE, error 0, and known flags the CRCs that were found (for a damaged or
 *     stale file all four, and modified_after_stamp; for a malformed one inf_size);
 *   - the work could not be done (LOMVIK_OUTCOME_UNREADABLE, _UNWRITABLE; severity 2): problem
 *     says why, subject of which file, and error the errno where the problem has one
 *     (LOMVIK_PROBLEM_READ_FAILED, _CANNOT_WRITE); known flags only the CRCs found before it went
 *     wrong (an inf file that could not be written after its data file was read has the data
 *     CRC), and written is 0;
 *   - not enough memory: LOMVIK_OUTCOME_UNREADABLE or _UNWRITABLE (as the phase), with
 *     LOMVIK_PROBLEM_OUT_OF_MEMORY;
 *   - a cancel that asked the call to end: LOMVIK_OUTCOME_UNREADABLE with
 *     LOMVIK_PROBLEM_CANCELLED, nothing written.
 * lomvik_reason gives a failure's words, as the programs print them. */

/* Stamps the data file at path; its inf file is path with ".inf" appended. options may be null
 * (LOMVIK_MODE_UPDATE, no force, no dry run). LOMVIK_DONE with the result filled in (see above),
 * or LOMVIK_ERROR_ARGUMENT (a null path or result, an unknown mode, a struct without its size),
 * the result untouched. A dry run's result is the outcome the call would have had, dry_run set
 * where it would have written. */
LOMVIK_API int lomvik_stamp(const char* path, const lomvik_stamp_options* options,
                            lomvik_result* result);

/* Checks the data file at path against its inf file, as Lomvik-check does: LOMVIK_OUTCOME_OK, or
 * what is wrong with the inf file (severity 1: seal_mismatch, damaged, stale, malformed,
 * unstamped), or LOMVIK_OUTCOME_UNREADABLE with the problem and the file it is about (subject:
 * the data file or the inf file). Nothing is written. */
LOMVIK_API int lomvik_check(const char* path, lomvik_result* result);
/* Since 1.2: lomvik_check, which cancel (with context; null: never) ends as it ends lomvik_stamp:
 * the file fails with LOMVIK_PROBLEM_CANCELLED. */
LOMVIK_API int lomvik_check_cancellable(const char* path, lomvik_cancel_callback cancel,
                                        void* context, lomvik_result* result);

/* The CRC of the file at path (Lomvik -v): the outcome LOMVIK_OUTCOME_VIEWED with data_crc, or a
 * failure to read it, LOMVIK_OUTCOME_UNREADABLE of the data file: LOMVIK_PROBLEM_READ_FAILED
 * with the errno of the open or read that failed (ENOENT, EACCES, EISDIR for a folder, ...),
 * _BROKEN_LINK (error 0), _ENDED_EARLY or _CHANGED (a file that shrank or was written to while it
 * was read), _OUT_OF_MEMORY; data_crc is then not known. Any kind of file is read: a regular file
 * as far as its size, a pipe or a device to its end. */
LOMVIK_API int lomvik_crc_of_file(const char* path, lomvik_result* result);

/* --- the folder engine ------------------------------------------------------------------------ */

/* The most workers a folder run may be given (most_workers, the programs' --jobs); more is taken
 * as this many. */
#define LOMVIK_MOST_WORKERS 1000

typedef struct lomvik_tree_options {
  size_t size; /* sizeof(lomvik_tree_options): LOMVIK_TREE_OPTIONS_INIT */
  /* A stamp's mode (LOMVIK_MODE_UPDATE, _CREATE or _RESEAL, as Lomvik-stamp, -n, -i), force and
   * dry run; a check leaves them 0. */
  lomvik_mode mode;
  int force;
  int dry_run;
  int unstamped;         /* a check also reports files without an inf file (--unstamped) */
  int ignore_missing;    /* an inf file without its data file is skipped (--ignore-missing) */
  unsigned most_workers; /* the most files read at once (--jobs); 0 for the programs' choice */
  /* Shell patterns of what a search leaves out (--exclude): a file or folder whose name matches,
   * or whose path below the PATH matches when the pattern holds a "/". */
  const char* const* excludes;
  size_t exclude_count;
  /* A way to end the run from outside (lomvik_cancel_callback: asked at each file and at each block
   * read, from the run's threads): the run then stops as when its callback asks, and returns
   * LOMVIK_STOPPED; files being read fail as cancelled and are not handed on. */
  lomvik_cancel_callback cancel;
  void* cancel_context;
  /* 1.2: only the files of shard shard_index of shard_count, counted from 1 (1 <= shard_index <=
   * shard_count), as Lomvik-check --shard I/N: a file's shard is the FNV-1a 64 hash of its path
   * below the PATH (its name, for a PATH that names a file) modulo shard_count, plus 1. Both 0:
   * every file. A shard that holds no file ends with status 0. A check only. */
  unsigned shard_index;
  unsigned shard_count;
  /* 1.2: the run's id (Lomvik-check --run-id), which its report names; null: none. A check only. */
  const char* run_id;
  /* 1.2: a file (created, or emptied) that the run writes its report into, as Lomvik-check
   * --json prints it: a JSON line for each file, then the summary line, which lomvik_merge
   * reads; null: none. A check only. A report that cannot be made or written is
   * LOMVIK_ERROR_SYSTEM (no file is checked when it cannot be made). */
  const char* report;
  /* Since 1.2, for a check alone: the state file that remembers what was verified (--state), made
   * when missing; null for none (a library built without SQLite, as on Windows, has none: a state
   * is LOMVIK_ERROR_ARGUMENT there). With a state, the limits: the most bytes the run reads
   * (--max-bytes) and the seconds after its start past which it begins no read (--max-duration);
   * 0 for none. A limit without a state is LOMVIK_ERROR_ARGUMENT. */
  const char* state;
  uint64_t max_bytes;
  uint64_t max_duration;
  /* With a state: forget the files it remembers under the paths that are gone (--forget-missing);
   * else each is a result, unreadable (LOMVIK_PROBLEM_READ_FAILED, ENOENT), in every run. */
  int forget_missing;
  /* 1.2: called once (with total_context), on one of the run's threads, when the run knows how
   * many results it will hand to its callback: once its search has ended. For a progress bar;
   * null: none. */
  void (*total)(void* context, uint64_t results);
  void* total_context;
  /* 1.2: with total, the search runs ahead of the work on a thread of its own, as the programs'
   * status line has it, so that the total is known early rather than when the last few hundred
   * files are left; it costs a look at the size of each file. A run that stops may not tell its
   * total. */
  int count_ahead;
} lomvik_tree_options;

#ifndef __cplusplus
#define LOMVIK_TREE_OPTIONS_INIT \
  { .size = sizeof(lomvik_tree_options) }
#endif
static inline void lomvik_tree_options_init(lomvik_tree_options* options) {
  memset(options, 0, sizeof *options);
  options->size = sizeof *options;
}

/* Called once for each file, on the thread that called lomvik_check_tree or lomvik_stamp_tree,
 * in the order the programs print their lines. name is the file the result is about, as given
 * or found (the inf file for an orphan, the folder for one that could not be read); it and result
 * live until the callback returns. result->size is the library's: a field it does not cover is
 * not there (see "structs that grow"). Return 0 to go on, anything else to stop the run. */
typedef int (*lomvik_tree_callback)(void* context, const char* name, const lomvik_result* result);

/* What a folder run did. */
typedef struct lomvik_summary {
  size_t size;          /* sizeof(lomvik_summary): LOMVIK_SUMMARY_INIT, lomvik_summary_init */
  uint64_t counts[16];  /* files of each outcome, indexed by lomvik_outcome (room for more) */
  uint64_t files;       /* results handed to the callback; after a stop, also the files that were
                           being written when it came, which are finished but not handed on */
  uint64_t failed;      /* of which failures (severity 1 or 2) */
  int severity;         /* the highest of the results' */
  int status;           /* the program's exit status: severity, or 2 when no file was found or
                           what was written could not be made durable */
  int durable;          /* every file system written to was made durable (always, for a check) */
  int durability_error; /* the system's error number of the first that was not */
  /* Since 1.2: the files the run meant to check (those its search found: of its shard only), the
   * files it checked (with a state: the data files read whole this run), and whether it ran to
   * its end (not stopped). */
  uint64_t expected;
  uint64_t verified;
  int complete;
  uint64_t remaining;      /* with a state: the files found yet to be read whole in its cycle */
  int64_t oldest_verified; /* with a state: when the least recently verified of the files found
                              was last read whole, in seconds since 1970 UTC; -1 when none was */
  int limit_reached;       /* a limit ended the reading early */
  int state_error;         /* a lomvik_state_error: why the state could not be used, or written */
  int state_errno;         /* the system's error number behind it, where there is one */
} lomvik_summary;

#ifndef __cplusplus
#define LOMVIK_SUMMARY_INIT \
  { .size = sizeof(lomvik_summary) }
#endif
static inline void lomvik_summary_init(lomvik_summary* summary) {
  memset(summary, 0, sizeof *summary);
  summary->size = sizeof *summary;
}

/* Does what Lomvik-check (lomvik_check_tree) or Lomvik-stamp (lomvik_stamp_tree) does with the
 * PATHs: a folder searched with its subfolders, a data file, an inf file standing for its data
 * file, each file once however it is named. options may be null (the programs' defaults);
 * callback may be null; summary may be null. Returns LOMVIK_DONE when every PATH was done (files
 * that failed included: the summary counts them), LOMVIK_STOPPED when the callback stopped the
 * run (or its cancel did; what was stamped so far is made durable, and the summary says whether
 * it could be), LOMVIK_ERROR_ARGUMENT, or
 * LOMVIK_ERROR_MEMORY and LOMVIK_ERROR_SYSTEM when the run could not go on; the summary counts
 * what was done. */
LOMVIK_API int lomvik_check_tree(const char* const* paths, size_t path_count,
                                 const lomvik_tree_options* options, lomvik_tree_callback callback,
                                 void* context, lomvik_summary* summary);
LOMVIK_API int lomvik_stamp_tree(const char* const* paths, size_t path_count,
                                 const lomvik_tree_options* options, lomvik_tree_callback callback,
                                 void* context, lomvik_summary* summary);

/* 1.2: merges the reports of the shards of one check run (lomvik_tree_options' report, or
 * Lomvik-check --shard I/N --json), or of its limited runs, as Lomvik-check --merge does. On
 * LOMVIK_DONE the summary holds the totals of the whole run, and its status the one the whole run
 * would have had (2 when no report found a file). LOMVIK_REFUSED when they cannot be merged:
 * a report missing, cut short (no summary line: its run died), interrupted, not Lomvik-check's,
 * of other PATHs or another run id, a shard missing or given twice, shards of different counts;
 * the summary's status is then 2, and reason (when not null) holds "REPORT: why" as snprintf
 * writes it (at most reason_size bytes with the NUL). LOMVIK_ERROR_ARGUMENT for no reports, a
 * null one, or a summary without its size. A lost shard never counts as a pass. */
LOMVIK_API int lomvik_merge(const char* const* reports, size_t report_count,
                            lomvik_summary* summary, char* reason, size_t reason_size);

#ifdef __cplusplus
}
#endif

#endif /* LOMVIK_H */
