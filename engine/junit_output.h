// A folder run as a JUnit XML report, the form CI servers (GitLab, Jenkins, GitHub's actions) show
// test results in: a failing test case for each file that failed, one for each problem of the run
// itself (no file found, a wrong command line), and one passing test case that counts the files
// that passed, so that a run over a million files makes a report of a few cases. The library only
// makes the strings; cli/ writes them to the report file as the run goes.
//
// The report is written front to back while the run goes, but its totals stand at its front:
// junit_head() is always kJunitHeadLength bytes, so that the head written with no totals at the
// start is overwritten in place with the real ones at the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "record.h"

namespace lomvik {

// The length of every head, padded with spaces inside its last start tag.
inline constexpr std::size_t kJunitHeadLength = 512;

// The most files a report lists one by one; the failures after them are counted by their word in
// one case each, so that no run makes a report that CI servers refuse (GitLab takes at most
// 500,000 test cases, and newer versions at most 250,000 elements).
inline constexpr std::uint64_t kJunitMostFileCases = 10'000;

struct JunitTotals {
  std::string_view program;  // the name of the suite: "Lomvik-check"
  std::uint64_t tests = 0;
  std::uint64_t failures = 0;  // cases that hold a <failure>: what is not right (status 1)
  std::uint64_t errors = 0;    // cases that hold an <error>: what could not be done (status 2)
  std::uint64_t milliseconds = 0;
  std::int64_t started_seconds = 0;  // when the run began, in seconds since 1970-01-01 UTC
};

// The XML declaration and the start tags of <testsuites> and its one <testsuite>, with the totals:
// exactly kJunitHeadLength bytes.
std::string junit_head(const JunitTotals& totals);

// The case of a record that failed: the file's name, and a <failure> (an outcome of status 1) or an
// <error> (status 2) whose type is the outcome's word and whose message is the reason, the words
// that follow FAILED in the text line. Names are escaped as the text lines escape them.
std::string junit_failed_case(std::string_view program, const Record& record);

// A failing case of the run itself, named by the program: an <error> of type word ("usage",
// "nothing_found", ...) whose message is what the program says of it.
std::string junit_run_case(std::string_view program, std::string_view word,
                           std::string_view message);

// The failing case that counts the files of outcome that failed past kJunitMostFileCases.
std::string junit_more_case(std::string_view program, Outcome outcome, std::uint64_t count);

// The passing case: "N files passed", with a line that counts them by their words ("3 created,
// 990 unchanged") as its output.
std::string junit_passed_case(std::string_view program, std::uint64_t passed,
                              std::string_view counts);

// The end tags.
std::string junit_tail();

// Text made fit for XML 1.0 (an attribute value or character data): the markup characters as
// entities, and every character XML 1.0 cannot hold, even as a reference (a control character, a
// byte that is not UTF-8, U+FFFE and U+FFFF), escaped as the text lines escape names (\xHH).
std::string xml_text(std::string_view text);

}  // namespace lomvik
