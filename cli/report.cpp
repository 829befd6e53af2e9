/*
 * Reporter prints each record's line as the verbosity and format choose. When there is a progress
 * line, it prints through it so the status line is cleared first. The first failed write is kept
 * as an errno value, which finish_output returns after flushing standard output (0 when all was
 * written).
 */
#include "cli/report.h"

#include <cerrno>
#include <cstdio>

#include "cli/progress_line.h"

namespace lomvik {

void Reporter::print(const std::string& line) {
  // errno is cleared so that a failed write that sets none is reported as EIO rather than a stale
  // value.
  errno = 0;
  const bool written = progress_ != nullptr
                           ? progress_->print(line)
                           : std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  if (!written && write_error_ == 0) write_error_ = errno != 0 ? errno : EIO;
}

void Reporter::report(const Record& record) {
  const bool failed = is_failure(record.outcome.outcome);
  if (verbosity_ == Verbosity::none || (!failed && verbosity_ == Verbosity::failures)) return;
  print(format_ == ReportFormat::text ? text_line(record, end_) : json_line(record));
}

void Reporter::print_summary(const std::string& line) {
  if (verbosity_ != Verbosity::none) print(line);
}

int Reporter::finish_output() {
  errno = 0;
  if (std::fflush(stdout) != 0 && write_error_ == 0) write_error_ = errno != 0 ? errno : EIO;
  if (std::ferror(stdout) != 0 && write_error_ == 0) write_error_ = EIO;
  return write_error_;
}

}  // namespace lomvik
