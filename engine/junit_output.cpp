/*
 * Builds the strings of a JUnit XML report: a head carrying the totals, one test case per failed
 * record, per problem of the run itself and per outcome whose failures overflow the listed ones,
 * one passing case, and the end tags. Every attribute value and piece of character data passes
 * through xml_text. It turns markup characters into entities, writes bytes XML 1.0 cannot hold as
 * \xHH escapes, and keeps well-formed multi-byte UTF-8 as it is. Failing cases choose <error> or
 * <failure> by comparing the outcome's severity with kStatusNotDone. The head is padded with
 * spaces to a fixed length so that it can be rewritten in place.
 */
#include "engine/junit_output.h"

#include <chrono>
#include <cstdio>

#include "engine/run_output.h"
#include "vocabulary/words.h"

namespace lomvik {

namespace {

// U+FFFE and U+FFFF, which are UTF-8 but no characters of XML 1.0, begin so.
constexpr std::string_view kNonCharacterStart = "\xEF\xBF";

// Each byte becomes four characters: a backslash, an x and two lowercase hex digits. For example,
// byte 0x07 gives "\x07". hex holds five bytes, the four characters and snprintf's terminating
// null.
void escape_bytes(std::string& out, std::string_view bytes) {
  for (const char byte : bytes) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(byte));
    out += hex;
  }
}

// Seconds with three decimals, as a C locale writes them ("12.345"), whatever the locale.
std::string seconds_text(std::uint64_t milliseconds) {
  // Whole seconds come from integer division and the fraction from the remainder, padded to three
  // digits. 12345 ms gives "12" and ".345", and 5 ms gives "0.005". Only integers are formatted,
  // so the decimal point stays a period under any locale.
  constexpr std::uint64_t kPerSecond = 1000;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03u",
                static_cast<unsigned>(milliseconds % kPerSecond));
  return std::to_string(milliseconds / kPerSecond) + fraction;
}

// "2026-12-13T16:05:09", in UTC, as JUnit's timestamp attribute is written (without a zone).
std::string timestamp_text(std::int64_t seconds) {
  using namespace std::chrono;
  // The instant is split into its day, which year_month_day turns into the calendar date, and the
  // time since that day's midnight, which hh_mm_ss splits into hours, minutes and seconds. floor
  // rounds toward earlier days, so the time of day stays within 00:00:00 to 23:59:59 even before
  // 1970.
  const sys_seconds time{std::chrono::seconds{seconds}};
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

// ' name="value"'.
std::string attribute(std::string_view name, std::string_view value) {
  // Only the value is escaped with xml_text. The name is appended as given, so callers pass
  // literal attribute names.
  std::string text(" ");
  text += name;
  text += "=\"";
  text += xml_text(value);
  text += '"';
  return text;
}

std::string counts_attributes(const JunitTotals& totals) {
  return attribute("tests", std::to_string(totals.tests)) +
         attribute("failures", std::to_string(totals.failures)) +
         attribute("errors", std::to_string(totals.errors));
}

std::string case_start(std::string_view program, std::string_view name) {
  return "<testcase" + attribute("classname", program) + attribute("name", name) + ">";
}

// <failure> for what is not right, <error> for what could not be done.
std::string_view result_element(Outcome outcome) {
  // An outcome of severity 2 or more becomes an <error> and anything lower a <failure>, matching
  // the errors and failures that JunitTotals counts.
  return severity(outcome) >= kStatusNotDone ? "error" : "failure";
}

}  // namespace

// Walks the text one character at a time. length is how many bytes the current character took (1
// for ASCII, or the UTF-8 sequence's length), and the loop advances by it. The output is at least
// as long as the input, hence the reserve.
std::string xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    std::size_t length = 1;
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // Control characters, tab and line feed among them, and DEL are escaped byte by byte
        // rather than written as character references.
        if (byte < 0x20 || byte == 0x7F) {
          escape_bytes(out, text.substr(i, 1));
        } else if (byte >= 0x80) {
          length = utf8_length(text.substr(i));
          // The two non-characters are three bytes long, begin with the prefix above and differ
          // only in a third byte of 0xBE or 0xBF. Since a continuation byte is at most 0xBF, ">=
          // 0xBE" picks out exactly those two.
          const bool non_character = length == 3 &&
                                     text.substr(i).starts_with(kNonCharacterStart) &&
                                     static_cast<unsigned char>(text[i + 2]) >= 0xBE;
          // A length of 0 is taken as a byte that begins no UTF-8 character: it is escaped alone,
          // and the scan resumes at the next byte.
          if (length == 0) {
            length = 1;
            escape_bytes(out, text.substr(i, 1));
          } else if (non_character) {
            escape_bytes(out, text.substr(i, length));
          } else {
            // A well-formed character is copied whole, so names in any script pass through
            // unchanged.
            out.append(text.substr(i, length));
          }
        } else {
          out += c;
        }
    }
    i += length;
  }
  return out;
}

// <testsuites> and its one <testsuite> carry the same name, counts and time. The suite also states
// skipped="0" and the start timestamp.
std::string junit_head(const JunitTotals& totals) {
  const std::string time = seconds_text(totals.milliseconds);
  std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" +
                     attribute("name", totals.program) + counts_attributes(totals) +
                     attribute("time", time) + ">\n<testsuite" + attribute("name", totals.program) +
                     counts_attributes(totals) + attribute("skipped", "0") +
                     attribute("time", time) +
                     attribute("timestamp", timestamp_text(totals.started_seconds));
  // The padding: white space inside the start tag, where XML allows any amount.
  constexpr std::string_view kEnd = ">\n";
  // Spaces fill the gap so that the head plus its closing ">\n" is kJunitHeadLength bytes. For
  // example, a 300-byte head gets 512 - 300 - 2 = 210 spaces.
  if (head.size() + kEnd.size() < kJunitHeadLength) {
    head.append(kJunitHeadLength - head.size() - kEnd.size(), ' ');
  }
  return head += kEnd;
}

std::string junit_failed_case(std::string_view program, const Record& record) {
  const Outcome outcome = record.outcome.outcome;
  const std::string_view element = result_element(outcome);
  std::string line = text_line(record);
  line.pop_back();  // its line feed
  // The name is escaped twice over: first as text lines escape names, then by attribute's xml_text
  // for XML. The element's content is the record's whole text line.
  return case_start(program, escape_name(record.name)) + "<" + std::string(element) +
         attribute("type", outcome_word(outcome)) +
         attribute("message", reason_text(record.outcome, record.name)) + ">" + xml_text(line) +
         "</" + std::string(element) + "></testcase>\n";
}

std::string junit_run_case(std::string_view program, std::string_view word,
                           std::string_view message) {
  // The program's name serves as both classname and name, and the <error> is empty: its message
  // attribute carries what there is to say.
  return case_start(program, program) + "<error" + attribute("type", word) +
         attribute("message", message) + "/></testcase>\n";
}

std::string junit_more_case(std::string_view program, Outcome outcome, std::uint64_t count) {
  const std::string word(outcome_word(outcome));
  const std::string_view element = result_element(outcome);
  // The case is named "more files: " plus the outcome's word. A count of 25 gives the message "25
  // more files ", the word, and ", not listed one by one in this report".
  return case_start(program, "more files: " + word) + "<" + std::string(element) +
         attribute("type", word) +
         attribute("message", std::to_string(count) + " more files " + word +
                                  ", not listed one by one in this report") +
         "/></testcase>\n";
}

std::string junit_passed_case(std::string_view program, std::uint64_t passed,
                              std::string_view counts) {
  // The noun follows the count: 1 gives "1 file passed", while 0 or 990 give "0 files passed" and
  // "990 files passed".
  const std::string name = std::to_string(passed) + (passed == 1 ? " file" : " files") + " passed";
  std::string out = case_start(program, name);
  // Empty counts leave out the <system-out> element altogether.
  if (!counts.empty()) out += "<system-out>" + xml_text(counts) + "</system-out>";
  return out + "</testcase>\n";
}

// Closes the two elements that junit_head left open.
std::string junit_tail() { return "</testsuite>\n</testsuites>\n"; }

}  // namespace lomvik
