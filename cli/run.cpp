#include "cli/run.h"

#include <lomvik/inf/one_file.h>

#include <new>
#include <string_view>

#include "cli/messages.h"

namespace lomvik {

RunOptions parse_options(int argc, const char* const* argv) {
  RunOptions options;
  for (; options.file_index < argc; ++options.file_index) {
    const std::string_view argument = argv[options.file_index];
    if (argument == "-n") {
      options.new_inf = true;
    } else if (argument == "-i") {
      options.only_inf = true;
    } else if (argument == "-v") {
      options.view_only = true;
    } else {
      break;
    }
  }
  return options;
}

namespace {

StampMode mode_of(const RunOptions& options) {
  if (options.only_inf) return options.view_only ? StampMode::show_seal : StampMode::seal_only;
  if (options.view_only) return StampMode::show_data_crc;
  return options.new_inf ? StampMode::stamp_new : StampMode::stamp_in_place;
}

int run(int argc, const char* const* argv) {
  const RunOptions options = parse_options(argc, argv);
  // An empty name (an unset shell variable) names no file, not a hidden ".inf" here.
  if (options.file_index >= argc || argv[options.file_index][0] == '\0') return print_usage();
  const FileOutcome outcome = stamp_file(argv[options.file_index], {mode_of(options)});
  if (is_failure(outcome.outcome)) {
    // The data phase fails with the usage message, the inf file's with the inf error.
    return outcome.subject == Subject::data ? print_usage() : print_io_error();
  }
  if (outcome.outcome == Outcome::viewed) {
    return print_crc(options.only_inf ? *outcome.inf_body_crc : *outcome.data_crc);
  }
  return 0;
}

}  // namespace

int run_command_line(int argc, const char* const* argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Out of memory before any file was touched: the usage message, as for any failure there.
    return print_usage();
  }
}

}  // namespace lomvik
