// What the folder programs print: one line per record on standard output, in text or JSON, under
// -q and -s.
#pragma once

#include <string>

#include "engine/run_output.h"

namespace lomvik {

enum class Verbosity { all, failures, none };

enum class ReportFormat {
  text,  // "NAME: OK", "NAME: FAILED why"
  json,  // one JSON object per line, and one with the totals at the end
};

class ProgressLine;

class Reporter {
 public:
  // With a progress line, lines are printed through it, so that it is out of their way.
  Reporter(Verbosity verbosity, ReportFormat format, LineEnd end, ProgressLine* progress)
      : verbosity_(verbosity), format_(format), end_(end), progress_(progress) {}

  void report(const Record& record);
  // Prints the JSON summary as it is, unless nothing is to be printed (-s).
  void print_summary(const std::string& line);
  // Writes out what standard output holds: 0, or the error number of a write that failed.
  int finish_output();
  // Whether the summary goes out (not with -s).
  bool summary_wanted() const { return verbosity_ != Verbosity::none; }
  ReportFormat format() const { return format_; }

 private:
  void print(const std::string& line);

  Verbosity verbosity_;
  ReportFormat format_;
  LineEnd end_;
  ProgressLine* progress_;
  int write_error_ = 0;
};

}  // namespace lomvik
