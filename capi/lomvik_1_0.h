// The structs of the C interface as 1.0 laid them out, before they began with their size, and the
// functions that take them: what liblomvik.so.1 keeps for programs built against 1.0's lomvik.h,
// under the version node LOMVIK_1.0 (capi/lomvik.map), beside the functions of LOMVIK_1.1 under
// the same names. Private to capi/lomvik.cpp: no program includes it.
#pragma once

#include "capi/lomvik.h"

extern "C" {

struct lomvik_result_1_0 {
  lomvik_outcome outcome;
  lomvik_problem problem;
  lomvik_subject subject;
  int error;
  unsigned known;
  lomvik_crc_value seal;
  lomvik_crc_value inf_body_crc;
  lomvik_crc_value stamped_data_crc;
  lomvik_crc_value data_crc;
  int modified_after_stamp;
  int written;
  int dry_run;
  uint64_t inf_size;
};

struct lomvik_stamp_options_1_0 {
  lomvik_mode mode;
  int force;
  int dry_run;
};

struct lomvik_tree_options_1_0 {
  lomvik_mode mode;
  int force;
  int dry_run;
  int unstamped;
  int ignore_missing;
  const char* const* excludes;
  size_t exclude_count;
  unsigned most_workers;
};

using lomvik_tree_callback_1_0 = int (*)(void* context, const char* name,
                                         const lomvik_result_1_0* result);

struct lomvik_summary_1_0 {
  uint64_t counts[16];
  uint64_t files;
  uint64_t failed;
  int severity;
  int status;
  int durable;
  int durability_error;
};

// Each under its 1.0 name: lomvik_stamp_1_0 is lomvik_stamp@LOMVIK_1.0.
LOMVIK_API int lomvik_stamp_1_0(const char* path, const lomvik_stamp_options_1_0* options,
                                lomvik_result_1_0* result);
LOMVIK_API int lomvik_check_1_0(const char* path, lomvik_result_1_0* result);
LOMVIK_API int lomvik_crc_of_file_1_0(const char* path, lomvik_result_1_0* result);
LOMVIK_API long lomvik_reason_1_0(const lomvik_result_1_0* result, const char* name, char* buffer,
                                  size_t size);
LOMVIK_API int lomvik_check_tree_1_0(const char* const* paths, size_t path_count,
                                     const lomvik_tree_options_1_0* options,
                                     lomvik_tree_callback_1_0 callback, void* context,
                                     lomvik_summary_1_0* summary);
LOMVIK_API int lomvik_stamp_tree_1_0(const char* const* paths, size_t path_count,
                                     const lomvik_tree_options_1_0* options,
                                     lomvik_tree_callback_1_0 callback, void* context,
                                     lomvik_summary_1_0* summary);

}  // extern "C"
