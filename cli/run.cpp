#include "cli/run.h"

#include <atomic>
#include <string>
#include <string_view>

#include "cli/entry.h"
#include "cli/messages.h"
#include "inf/stamp.h"
#include "io/file.h"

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

// Set once the data file is done with: running out of memory from then on is the inf file's
// failure.
std::atomic<bool> in_inf_phase{false};

void report_out_of_memory() {
  if (in_inf_phase.load()) {
    print_io_error();
  } else {
    print_usage();
  }
}

StampMode mode_of(const RunOptions& options) {
  if (options.only_inf) {
    return options.view_only ? StampMode::lomvik_view_seal : StampMode::lomvik_reseal;
  }
  if (options.view_only) return StampMode::lomvik_view_data;
  return options.new_inf ? StampMode::lomvik_new : StampMode::lomvik_stamp;
}

}  // namespace

int run_command_line(int argc, const char* const* argv) {
  // Running out of memory fails the phase it happens in, like any other failure there.
  end_when_out_of_memory(report_out_of_memory, -1);
  const RunOptions options = parse_options(argc, argv);
  // An empty name (an unset shell variable) names no file, not a hidden ".inf" here.
  if (options.file_index >= argc || argv[options.file_index][0] == '\0') return print_usage();

  const io::Folder working = io::Folder::working();
  StampRequest request{working, argv[options.file_index]};
  request.mode = mode_of(options);
  request.inf_phase = &in_inf_phase;
  const StampOutcome outcome = stamp_file(request);
  if (outcome.result == StampResult::failed) {
    return is_data_problem(outcome.problem) ? print_usage() : print_io_error();
  }
  if (outcome.result == StampResult::viewed) {
    return print_crc(options.only_inf ? *outcome.inf_body_crc : *outcome.data_crc);
  }
  return 0;
}

}  // namespace lomvik
