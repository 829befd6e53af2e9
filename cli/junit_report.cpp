/*
 * Builds the --junit report as the run goes. begin writes a head with no totals yet. add and
 * add_run_problem buffer cases, and flush writes them at end_. write_out writes the remaining
 * cases and the tail after end_, trims the file there and writes the head with the real totals at
 * offset 0. The tail is not counted in end_, so later cases overwrite it and write_out can run
 * again. The first write error sticks in error_ and stops later writes, and put_in_place then
 * refuses to place the file.
 */
#include "cli/junit_report.h"

#include <utility>

#include "engine/folder_engine.h"
#include "engine/junit_output.h"

namespace lomvik {

namespace {

// Cases are gathered up to this many bytes before they are written.
constexpr std::size_t kBufferSize = 64 * 1024;

}  // namespace

Result<JunitReport> JunitReport::begin(const std::string& path, std::string_view program) {
  auto file = io::PendingFile::begin(path);
  if (!file) return file.failure();
  JunitReport report(std::move(*file), program);
  // The head with no totals yet holds the place of the real one.
  report.append(junit_head({program}));
  // A failed first write is returned as the error number that flush kept in error_.
  if (!report.flush()) return Result<JunitReport>::failure(report.error_);
  return report;
}

JunitReport::JunitReport(io::PendingFile file, std::string_view program)
    : file_(std::move(file)),
      program_(program),
      started_(std::chrono::steady_clock::now()),
      started_seconds_(std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count()) {}

void JunitReport::append(const std::string& text) {
  buffer_ += text;
  if (buffer_.size() >= kBufferSize) flush();
}

bool JunitReport::flush() {
  // Once error_ is set, buffered text is dropped unwritten, so no later case is written after a
  // gap.
  if (error_ == 0 && !buffer_.empty()) {
    if (const auto written = file_.file().write_at(buffer_, end_); !written) {
      error_ = written.error();
    } else {
      end_ += buffer_.size();
    }
  }
  buffer_.clear();
  return error_ == 0;
}

void JunitReport::add(const Record& record) {
  const Outcome outcome = record.outcome.outcome;
  const auto index = static_cast<std::size_t>(outcome);
  if (!is_failure(outcome)) {
    ++passed_[index];
    return;
  }
  // Past kJunitMostFileCases listed cases, failures are only counted by outcome, which keeps
  // memory and file size bounded.
  if (listed_ == kJunitMostFileCases) {
    ++unlisted_[index];
    return;
  }
  ++listed_;
  // Outcomes whose severity reaches kStatusNotDone count as JUnit errors and the rest as failures;
  // write_out splits the unlisted counts the same way.
  ++(severity(outcome) >= kStatusNotDone ? errors_ : failures_);
  append(junit_failed_case(program_, record));
}

void JunitReport::add_run_problem(std::string_view word, std::string_view message) {
  ++run_problems_;
  ++errors_;
  append(junit_run_case(program_, word, message));
}

int JunitReport::write_out() {
  if (!flush()) return error_;
  // What follows the cases written so far: written at their end, but not counted in it, so that
  // cases added later go before it.
  JunitTotals totals{program_};
  totals.failures = failures_;
  totals.errors = errors_;
  std::string rest;
  std::uint64_t more_cases = 0;
  for (std::size_t i = 0; i < kOutcomeCount; ++i) {
    if (unlisted_[i] == 0) continue;
    const auto outcome = static_cast<Outcome>(i);
    ++more_cases;
    ++(severity(outcome) >= kStatusNotDone ? totals.errors : totals.failures);
    rest += junit_more_case(program_, outcome, unlisted_[i]);
  }
  std::uint64_t passed = 0;
  std::string counts;
  for (std::size_t i = 0; i < kOutcomeCount; ++i) {
    if (passed_[i] == 0) continue;
    passed += passed_[i];
    if (!counts.empty()) counts += ", ";
    counts += std::to_string(passed_[i]) + " " + std::string(outcome_word(static_cast<Outcome>(i)));
  }
  rest += junit_passed_case(program_, passed, counts) + junit_tail();

  const auto elapsed = std::chrono::steady_clock::now() - started_;
  // The 1 is the single passing case that sums every file that did not fail. For example, 3 listed
  // failures, 2 outcomes with unlisted files and 1 run problem give 3+2+1+1 = 7 tests.
  totals.tests = listed_ + more_cases + run_problems_ + 1;
  totals.milliseconds = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  totals.started_seconds = started_seconds_;
  const std::string head = junit_head(totals);

  io::File& file = file_.file();
  Result<void> done = file.write_at(rest, end_);
  // Resizing drops whatever an earlier, longer write_out left past the new end.
  if (done) done = file.resize(end_ + rest.size());
  if (done) done = file.write_at(head, 0);
  if (!done) error_ = done.error();
  return error_;
}

int JunitReport::put_in_place() {
  if (error_ != 0) return error_;
  if (const auto placed = file_.put_in_place(); !placed) error_ = placed.error();
  return error_;
}

}  // namespace lomvik
