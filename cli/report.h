// What the folder programs print: one line per record on standard output, in text or JSON, under
// -q and -s, and the counts for the summary at the end.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/record.h"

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
  Reporter(Verbosity verbosity, ReportFormat format, ProgressLine* progress)
      : verbosity_(verbosity), format_(format), progress_(progress) {}

  void report(const Record& record);
  // How many records had that outcome, and how many there were.
  std::uint64_t count(Outcome outcome) const { return counts_[static_cast<std::size_t>(outcome)]; }
  std::uint64_t records() const { return records_; }
  std::uint64_t failures() const { return failures_; }

  // The last JSON object: {"summary":true,"files":N,...fields...,"status":S}; fields is a list of
  // ,"key":value pairs. Printed only with --json, and not with -s.
  void summary_object(std::string_view fields, int status);
  // Writes out what standard output holds; false when it could not be written.
  bool finish_output();
  // Whether the summary line goes to standard error (not with -s).
  bool summary_wanted() const { return verbosity_ != Verbosity::none; }

 private:
  void print(const std::string& line);

  Verbosity verbosity_;
  ReportFormat format_;
  ProgressLine* progress_;
  std::array<std::uint64_t, static_cast<std::size_t>(Outcome::failed) + 1> counts_{};
  std::uint64_t records_ = 0;
  std::uint64_t failures_ = 0;
};

}  // namespace lomvik
