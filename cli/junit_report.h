// The --junit report of a folder run: a JUnit XML file (engine/junit_output.h) written beside its
// place as the run goes, so that memory stays flat however many files fail, and put in place whole
// at the end, so that a run killed on the way leaves no report rather than half of one.
#pragma once

#include <lomvik/inf/outcome.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/record.h"
#include "io/file.h"
#include "vocabulary/result.h"

namespace lomvik {

class JunitReport {
 public:
  // Begins the report for path, which need not exist; its folder must. From now the run's time is
  // counted.
  static Result<JunitReport> begin(const std::string& path, std::string_view program);

  // A file's record: a case of its own when it failed (past kJunitMostFileCases, only counted), a
  // count for the passing case when not.
  void add(const Record& record);
  // A failing case of the run itself (engine/junit_output.h: junit_run_case).
  void add_run_problem(std::string_view word, std::string_view message);
  // Writes the report out whole, its totals at its front, so that anything that stops it from
  // being stored is known: 0, or the error number. Cases may still be added after it, and the
  // report written out again.
  int write_out();
  // Puts the report, as last written out, in place: 0, or the error number.
  int put_in_place();

 private:
  JunitReport(io::PendingFile file, std::string_view program);
  void append(const std::string& text);
  // Writes what the buffer holds at the end of the cases; false once anything failed.
  bool flush();

  io::PendingFile file_;
  std::string program_;
  std::string buffer_;        // cases not yet written
  std::uint64_t end_ = 0;     // where the cases written so far end
  int error_ = 0;             // the first write that failed
  std::uint64_t listed_ = 0;  // files listed by a case of their own
  std::uint64_t failures_ = 0;
  std::uint64_t errors_ = 0;
  std::uint64_t run_problems_ = 0;
  std::array<std::uint64_t, kOutcomeCount> passed_{};    // by outcome
  std::array<std::uint64_t, kOutcomeCount> unlisted_{};  // failures past the most listed
  std::chrono::steady_clock::time_point started_;
  std::int64_t started_seconds_ = 0;
};

}  // namespace lomvik
