/* The C interface from C99 itself, compiled with -std=c99 -pedantic: everything lomvik.h declares
 * is plain C. capi_test.cpp calls these through the shared library. */
#include <lomvik.h>
#include <string.h>

/* The CRC of text, streamed a byte at a time, or 0xffffffff when the one call disagrees. */
unsigned long capi_c_streamed_crc(const char* text) {
  lomvik_crc_state state;
  size_t i;
  lomvik_crc_init(&state);
  for (i = 0; text[i] != '\0'; ++i) lomvik_crc_update(&state, text + i, 1);
  if (state.length != strlen(text)) return 0xffffffffUL;
  if (lomvik_crc_final(&state) != lomvik_crc(0, text, strlen(text))) return 0xffffffffUL;
  return lomvik_crc_final(&state);
}

/* A dry run's stamp of path, with the init macros of C. */
int capi_c_dry_stamp(const char* path, lomvik_result* result) {
  lomvik_stamp_options options = LOMVIK_STAMP_OPTIONS_INIT;
  lomvik_result made = LOMVIK_RESULT_INIT;
  int status;
  options.dry_run = 1;
  status = lomvik_stamp(path, &options, &made);
  *result = made;
  return status;
}

struct capi_c_count {
  unsigned long files;
  unsigned long failed;
  unsigned long stop_after; /* 0: never */
};

static int count_file(void* context, const char* name, const lomvik_result* result) {
  struct capi_c_count* count = (struct capi_c_count*)context;
  (void)name;
  ++count->files;
  if (lomvik_severity(result->outcome) > 0) ++count->failed;
  return count->stop_after != 0 && count->files >= count->stop_after;
}

/* Checks folder from C; the files and failures the callback saw, and the run's status. */
int capi_c_check_folder(const char* folder, unsigned long stop_after, unsigned long* files,
                        unsigned long* failed, lomvik_summary* summary) {
  struct capi_c_count count = {0, 0, 0};
  const char* paths[1];
  int status;
  paths[0] = folder;
  count.stop_after = stop_after;
  status = lomvik_check_tree(paths, 1, NULL, count_file, &count, summary);
  *files = count.files;
  *failed = count.failed;
  return status;
}
