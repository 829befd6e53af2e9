#include "cli/report.h"

#include <cstdio>

#include "cli/progress_line.h"

namespace lomvik {

void Reporter::print(const std::string& line) {
  if (progress_ != nullptr) {
    progress_->print(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
}

void Reporter::report(const Record& record) {
  if (record.skipped) return;
  ++counts_[static_cast<std::size_t>(record.outcome)];
  ++records_;
  const bool failed = is_failure(record.outcome);
  if (failed) ++failures_;
  if (verbosity_ == Verbosity::none || (!failed && verbosity_ == Verbosity::failures)) return;
  print(format_ == ReportFormat::text ? text_line(record) : json_line(record));
}

void Reporter::summary_object(std::string_view fields, int status) {
  if (format_ != ReportFormat::json || verbosity_ == Verbosity::none) return;
  print("{\"summary\":true,\"files\":" + std::to_string(records_) + std::string(fields) +
        ",\"status\":" + std::to_string(status) + "}\n");
}

bool Reporter::finish_output() { return std::fflush(stdout) == 0 && std::ferror(stdout) == 0; }

}  // namespace lomvik
