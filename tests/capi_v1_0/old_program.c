/* A program built against 1.0's lomvik.h (the copy beside it) and linked as a program built
 * before 1.1 was: to a library whose functions are all in the version node LOMVIK_1.0 (stub.c).
 * Run with the library of this tree, it binds to the functions that library keeps for 1.0, and
 * each result must be right: every function whose structs changed in 1.1 is called with 1.0's
 * structs, and what it gives is checked. Its first calls are the C example of 1.0's README.
 *
 * old_program: prints each check that fails; exit status 0 when none did. */
#define _XOPEN_SOURCE 700
#include <errno.h>
#include <lomvik.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

static int failures = 0;

static void expect(int holds, const char* what, int line) {
  if (!holds) {
    printf("FAILED (line %d): %s\n", line, what);
    ++failures;
  }
}

#define EXPECT(condition) expect((condition) != 0, #condition, __LINE__)

static char folder[256];
static char image[320];
static char sub[320];
static char boot[320];
static char boot_inf[330];
static char unstamped[320];
static char missing[320];

static void write_file(const char* path, const char* text) {
  FILE* file = fopen(path, "wb");
  EXPECT(file != NULL);
  if (file == NULL) return;
  EXPECT(fputs(text, file) >= 0);
  EXPECT(fclose(file) == 0);
}

static int exists(const char* path) {
  struct stat info;
  return stat(path, &info) == 0;
}

/* What a folder run handed to its callback. */
struct seen {
  int files;
  int stop_after; /* 0: never */
  char names[4][320];
  lomvik_outcome outcomes[4];
  lomvik_crc_value data_crcs[4];
  char reasons[4][128];
};

static int remember(void* context, const char* name, const lomvik_result* result) {
  struct seen* seen = (struct seen*)context;
  if (seen->files < 4) {
    strncpy(seen->names[seen->files], name, sizeof seen->names[0] - 1);
    seen->outcomes[seen->files] = result->outcome;
    seen->data_crcs[seen->files] = result->data_crc;
    lomvik_reason(result, name, seen->reasons[seen->files], sizeof seen->reasons[0]);
  }
  ++seen->files;
  return seen->stop_after != 0 && seen->files >= seen->stop_after;
}

static void one_file(void) {
  lomvik_result result;
  lomvik_stamp_options dry = {LOMVIK_MODE_UPDATE, 0, 1};
  lomvik_stamp_options bad = {LOMVIK_MODE_UPDATE, 0, 0};
  char text[128];
  char small[8];

  /* 1.0's README: stamped, then checked. */
  EXPECT(lomvik_stamp(image, NULL, &result) == LOMVIK_DONE);
  EXPECT(result.outcome == LOMVIK_OUTCOME_CREATED);
  EXPECT(result.written == 1);
  EXPECT((result.known & LOMVIK_KNOWN_DATA_CRC) != 0 && result.data_crc == 0x59d2);
  EXPECT(strcmp(lomvik_outcome_word(result.outcome), "created") == 0);
  EXPECT(lomvik_check(image, &result) == LOMVIK_DONE);
  EXPECT(result.outcome == LOMVIK_OUTCOME_OK);
  EXPECT(result.known == (LOMVIK_KNOWN_SEAL | LOMVIK_KNOWN_INF_BODY_CRC |
                          LOMVIK_KNOWN_STAMPED_DATA_CRC | LOMVIK_KNOWN_DATA_CRC));
  EXPECT(result.seal == 0xf23e && result.inf_body_crc == 0xf23e);
  EXPECT(result.stamped_data_crc == 0x59d2 && result.data_crc == 0x59d2);
  EXPECT(lomvik_severity(result.outcome) == 0);

  /* 1.0's options: a dry run writes nothing; a new inf file is made. */
  EXPECT(lomvik_stamp(boot, &dry, &result) == LOMVIK_DONE);
  EXPECT(result.outcome == LOMVIK_OUTCOME_CREATED);
  EXPECT(result.written == 0 && result.dry_run == 1);
  EXPECT(!exists(boot_inf));
  dry.mode = LOMVIK_MODE_STAMP_NEW;
  dry.dry_run = 0;
  EXPECT(lomvik_stamp(boot, &dry, &result) == LOMVIK_DONE);
  EXPECT(result.outcome == LOMVIK_OUTCOME_CREATED && result.written == 1);
  EXPECT(result.dry_run == 0 && result.data_crc == 0xe1d5);
  bad.mode = (lomvik_mode)99;
  EXPECT(lomvik_stamp(image, &bad, &result) == LOMVIK_ERROR_ARGUMENT);

  /* Changed, but with an older time than its stamp: damaged, in the programs' words. */
  write_file(boot, "BOOT");
  {
    struct utimbuf times;
    times.actime = 978307200; /* 2001-01-01 */
    times.modtime = 978307200;
    EXPECT(utime(boot, &times) == 0);
  }
  EXPECT(lomvik_check(boot, &result) == LOMVIK_DONE);
  EXPECT(result.outcome == LOMVIK_OUTCOME_DAMAGED);
  EXPECT(result.stamped_data_crc == 0xe1d5 && result.data_crc == 0x8f82);
  EXPECT((result.known & LOMVIK_KNOWN_MODIFIED_AFTER_STAMP) != 0);
  EXPECT(result.modified_after_stamp == 0);
  EXPECT(lomvik_severity(result.outcome) == 1);
  EXPECT(lomvik_reason(&result, "boot.bin", text, sizeof text) ==
         (long)strlen("damaged: inf says e1d5, file has 8f82, not modified since it was stamped"));
  EXPECT(strcmp(text, "damaged: inf says e1d5, file has 8f82, not modified since it was stamped") ==
         0);
  EXPECT(lomvik_reason(&result, "boot.bin", small, sizeof small) == (long)strlen(text));
  EXPECT(strcmp(small, "damaged") == 0);

  EXPECT(lomvik_crc_of_file(image, &result) == LOMVIK_DONE);
  EXPECT(result.outcome == LOMVIK_OUTCOME_VIEWED && result.data_crc == 0x59d2);

  EXPECT(lomvik_check(missing, &result) == LOMVIK_DONE);
  EXPECT(result.outcome == LOMVIK_OUTCOME_UNREADABLE);
  EXPECT(result.problem == LOMVIK_PROBLEM_READ_FAILED && result.subject == LOMVIK_SUBJECT_DATA);
  EXPECT(result.error == ENOENT);
  EXPECT(lomvik_reason(&result, "missing", text, sizeof text) > 0);
  EXPECT(strcmp(text, "cannot read missing: No such file or directory") == 0);
}

static void folders(void) {
  const char* paths[1];
  const char* excludes[1];
  lomvik_tree_options options = {LOMVIK_MODE_UPDATE, 0, 0, 0, 0, NULL, 0, 0};
  lomvik_summary summary;
  struct seen seen;
  paths[0] = folder;

  /* 1.0's README: the folder checked, a callback for each file, and the summary. */
  memset(&seen, 0, sizeof seen);
  EXPECT(lomvik_check_tree(paths, 1, NULL, remember, &seen, &summary) == LOMVIK_DONE);
  EXPECT(seen.files == 2);
  EXPECT(strcmp(seen.names[0], image) == 0 && seen.outcomes[0] == LOMVIK_OUTCOME_OK);
  EXPECT(seen.data_crcs[0] == 0x59d2);
  EXPECT(strcmp(seen.names[1], boot) == 0 && seen.outcomes[1] == LOMVIK_OUTCOME_DAMAGED);
  EXPECT(strncmp(seen.reasons[1], "damaged: inf says e1d5, file has 8f82", 37) == 0);
  EXPECT(summary.files == 2 && summary.failed == 1);
  EXPECT(summary.counts[LOMVIK_OUTCOME_OK] == 1 && summary.counts[LOMVIK_OUTCOME_DAMAGED] == 1);
  EXPECT(summary.severity == 1 && summary.status == 1 && summary.durable == 1);

  /* Stopped by the callback after the first file. */
  memset(&seen, 0, sizeof seen);
  seen.stop_after = 1;
  EXPECT(lomvik_check_tree(paths, 1, NULL, remember, &seen, &summary) == LOMVIK_STOPPED);
  EXPECT(seen.files == 1 && summary.files == 1);

  /* 1.0's tree options: forced over the damaged one, image.bin left out, one worker. */
  excludes[0] = "image.bin";
  options.force = 1;
  options.excludes = excludes;
  options.exclude_count = 1;
  options.most_workers = 1;
  memset(&seen, 0, sizeof seen);
  EXPECT(lomvik_stamp_tree(paths, 1, &options, remember, &seen, &summary) == LOMVIK_DONE);
  EXPECT(seen.files == 1 && strcmp(seen.names[0], boot) == 0);
  EXPECT(seen.outcomes[0] == LOMVIK_OUTCOME_UPDATED && seen.data_crcs[0] == 0x8f82);
  EXPECT(summary.files == 1 && summary.counts[LOMVIK_OUTCOME_UPDATED] == 1);
  EXPECT(summary.status == 0 && summary.durable == 1);

  /* A check that reports a file without an inf file. */
  write_file(unstamped, "new");
  memset(&options, 0, sizeof options);
  options.unstamped = 1;
  EXPECT(lomvik_check_tree(paths, 1, &options, NULL, NULL, &summary) == LOMVIK_DONE);
  EXPECT(summary.files == 3 && summary.counts[LOMVIK_OUTCOME_OK] == 2);
  EXPECT(summary.counts[LOMVIK_OUTCOME_UNSTAMPED] == 1 && summary.status == 2);

  /* A wrong option: refused, the summary emptied. */
  options.force = 1;
  summary.files = 99;
  EXPECT(lomvik_check_tree(paths, 1, &options, NULL, NULL, &summary) == LOMVIK_ERROR_ARGUMENT);
  EXPECT(summary.files == 0);
}

int main(void) {
  const char* temp = getenv("TMPDIR");
  if (temp == NULL || *temp == '\0' || strlen(temp) > 200) temp = "/tmp";
  sprintf(folder, "%s/lomvik-1.0-XXXXXX", temp);
  if (mkdtemp(folder) == NULL) {
    perror("mkdtemp");
    return 2;
  }
  sprintf(image, "%s/image.bin", folder);
  sprintf(sub, "%s/sub", folder);
  sprintf(boot, "%s/sub/boot.bin", folder);
  sprintf(boot_inf, "%s.inf", boot);
  sprintf(unstamped, "%s/new.bin", folder);
  sprintf(missing, "%s/missing", folder);
  EXPECT(mkdir(sub, 0700) == 0);
  write_file(image, "abc");
  write_file(boot, "boot");

  one_file();
  folders();

  {
    char inf[330];
    sprintf(inf, "%s.inf", image);
    remove(inf);
  }
  remove(boot_inf);
  remove(image);
  remove(boot);
  remove(unstamped);
  rmdir(sub);
  rmdir(folder);
  printf("%s: %d checks failed\n", lomvik_version_string(), failures);
  return failures == 0 ? 0 : 1;
}
