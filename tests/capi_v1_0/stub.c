/* What a program built against 1.0 was linked to: a liblomvik.so.1 whose every function is in the
 * version node LOMVIK_1.0 (lomvik.map here is 1.0's), so that the program binds to those
 * versions, as one built before 1.1 does. It is never run: the test runs the program with the
 * library of this tree, and a function of this one, if it were reached, would end the program. */
#include <lomvik.h>
#include <stdlib.h>

unsigned lomvik_version_number(void) { abort(); }

const char* lomvik_version_string(void) { abort(); }

const char* lomvik_kernel(void) { abort(); }

const char* lomvik_status_text(int status) {
  (void)status;
  abort();
}

lomvik_crc_value lomvik_crc(lomvik_crc_value crc, const void* data, size_t length) {
  (void)crc;
  (void)data;
  (void)length;
  abort();
}

void lomvik_crc_init(lomvik_crc_state* state) {
  (void)state;
  abort();
}

void lomvik_crc_update(lomvik_crc_state* state, const void* data, size_t length) {
  (void)state;
  (void)data;
  (void)length;
  abort();
}

lomvik_crc_value lomvik_crc_final(const lomvik_crc_state* state) {
  (void)state;
  abort();
}

lomvik_crc_value lomvik_crc_combine(lomvik_crc_value first, lomvik_crc_value second,
                                    uint64_t second_length) {
  (void)first;
  (void)second;
  (void)second_length;
  abort();
}

void lomvik_format_crc(lomvik_crc_value crc, char text[5]) {
  (void)crc;
  (void)text;
  abort();
}

const char* lomvik_outcome_word(lomvik_outcome outcome) {
  (void)outcome;
  abort();
}

int lomvik_severity(lomvik_outcome outcome) {
  (void)outcome;
  abort();
}

long lomvik_reason(const lomvik_result* result, const char* name, char* buffer, size_t size) {
  (void)result;
  (void)name;
  (void)buffer;
  (void)size;
  abort();
}

int lomvik_stamp(const char* path, const lomvik_stamp_options* options, lomvik_result* result) {
  (void)path;
  (void)options;
  (void)result;
  abort();
}

int lomvik_check(const char* path, lomvik_result* result) {
  (void)path;
  (void)result;
  abort();
}

int lomvik_crc_of_file(const char* path, lomvik_result* result) {
  (void)path;
  (void)result;
  abort();
}

int lomvik_check_tree(const char* const* paths, size_t path_count,
                      const lomvik_tree_options* options, lomvik_tree_callback callback,
                      void* context, lomvik_summary* summary) {
  (void)paths;
  (void)path_count;
  (void)options;
  (void)callback;
  (void)context;
  (void)summary;
  abort();
}

int lomvik_stamp_tree(const char* const* paths, size_t path_count,
                      const lomvik_tree_options* options, lomvik_tree_callback callback,
                      void* context, lomvik_summary* summary) {
  (void)paths;
  (void)path_count;
  (void)options;
  (void)callback;
  (void)context;
  (void)summary;
  abort();
}
