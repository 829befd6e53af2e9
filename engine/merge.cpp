/*
 * Merges the JSON reports of several check runs, the shards of one run or limited runs, into one
 * summary. Each report is read to its last complete line. A small scanner splits that line into
 * top-level members kept as raw JSON text, and only the members a summary needs are parsed into
 * numbers and booleans. merge_reports compares every report with the first (PATHs, run id,
 * sharding, shard count), takes each shard index once and requires all of them, and sums the
 * counts. merged_json_summary writes the result as one summary line with shard null and the number
 * of reports merged.
 */
#include "engine/merge.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>
#include <variant>
#include <vector>

#include "io/file.h"
#include "vocabulary/words.h"

namespace lomvik {

namespace {

// --- one JSON object, as the reports write it -------------------------------------------------

// The members of a JSON object, each value as its JSON text. Only what a report's summary line
// needs: keys are compared as written (the reports write them without escapes).
using Members = std::map<std::string, std::string, std::less<>>;

void skip_space(std::string_view text, std::size_t& at) {
  while (at < text.size() &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) {
    ++at;
  }
}

// Past the JSON string that begins at at; false when it does not end.
bool skip_string(std::string_view text, std::size_t& at) {
  // Starts one past the opening quote. A backslash skips the character after it, so an escaped
  // quote does not end the string.
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      ++at;
      return true;
    }
  }
  return false;
}

// Past the JSON value that begins at at (any value, nested or not); false when it is not one.
bool skip_value(std::string_view text, std::size_t& at) {
  skip_space(text, at);
  if (at >= text.size()) return false;
  const char first = text[at];
  if (first == '"') return skip_string(text, at);
  if (first == '{' || first == '[') {
    // Nested values are counted by their brackets; strings are skipped whole.
    std::size_t depth = 0;
    while (at < text.size()) {
      const char c = text[at];
      if (c == '"') {
        if (!skip_string(text, at)) return false;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) {
          ++at;
          return true;
        }
      }
      ++at;
    }
    return false;
  }
  // A number, true, false or null runs up to the next comma, closing bracket or space. Its text is
  // not checked here, but an empty run is no value.
  const std::size_t start = at;
  while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' &&
         text[at] != ' ') {
    ++at;
  }
  return at > start;
}

// The members of the JSON object that text holds, alone; nullopt when it holds no object.
std::optional<Members> object_members(std::string_view text) {
  Members members;
  std::size_t at = 0;
  skip_space(text, at);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  ++at;
  skip_space(text, at);
  if (at < text.size() && text[at] == '}') {
    ++at;
  } else {
    for (;;) {
      skip_space(text, at);
      if (at >= text.size() || text[at] != '"') return std::nullopt;
      const std::size_t key_start = at + 1;
      if (!skip_string(text, at)) return std::nullopt;
      // at now stands just past the closing quote, hence the minus one. The key keeps any escapes
      // as written.
      std::string key(text.substr(key_start, at - key_start - 1));
      skip_space(text, at);
      if (at >= text.size() || text[at] != ':') return std::nullopt;
      ++at;
      skip_space(text, at);
      const std::size_t value_start = at;
      if (!skip_value(text, at)) return std::nullopt;
      // When a key appears twice, the later value wins.
      members.insert_or_assign(std::move(key),
                               std::string(text.substr(value_start, at - value_start)));
      skip_space(text, at);
      if (at < text.size() && text[at] == ',') {
        ++at;
        continue;
      }
      if (at < text.size() && text[at] == '}') {
        ++at;
        break;
      }
      return std::nullopt;
    }
  }
  skip_space(text, at);
  // Anything after the object's closing brace, other than white space, means the line holds no
  // object alone.
  if (at != text.size()) return std::nullopt;
  return members;
}

std::optional<std::uint64_t> number_member(const Members& members, std::string_view key) {
  const auto found = members.find(key);
  if (found == members.end()) return std::nullopt;
  std::uint64_t value = 0;
  const std::string& text = found->second;
  // from_chars must consume the whole text. "-1", "1.5", "1e3", a quoted number, or a value past
  // the range of uint64 all give nullopt.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<bool> bool_member(const Members& members, std::string_view key) {
  const auto found = members.find(key);
  if (found == members.end()) return std::nullopt;
  // Only the bare literals count. A quoted "true" or anything else is neither true nor false.
  if (found->second == "true") return true;
  if (found->second == "false") return false;
  return std::nullopt;
}

// The value is raw JSON text, so a string member keeps its quotes. That is why kProgramJson holds
// them too.
std::string member_or(const Members& members, std::string_view key, std::string_view absent) {
  const auto found = members.find(key);
  return found != members.end() ? found->second : std::string(absent);
}

// --- one report ---------------------------------------------------------------------------------

constexpr std::string_view kProgramJson = "\"Lomvik-check\"";

// The outcomes whose counts a check's summary holds.
constexpr std::array kCheckOutcomes = {Outcome::ok,     Outcome::seal_mismatch, Outcome::damaged,
                                       Outcome::stale,  Outcome::malformed,     Outcome::unstamped,
                                       Outcome::orphan, Outcome::unreadable};

// The three _json members are raw JSON texts, compared byte for byte between reports and copied
// unparsed into the merged line.
struct Report {
  RunSummary summary;
  std::uint64_t verified = 0;
  int status = 0;
  Shard shard;
  std::string paths_json;
  std::string run_id_json;
  std::string limits_json;
};

// The last line of a report, when it ended with a line feed; the error number of one that cannot
// be read. A line cut off by the report's end leaves no last line: the run did not end.
struct LastLine {
  std::optional<std::string> line;
  int error = 0;
};

// Reads the whole input in 64 KiB blocks but holds only the line being gathered and the last
// non-empty one. Empty lines do not replace it. "-" reads standard input, where a read error
// becomes EIO.
LastLine read_last_line(const std::string& name) {
  LastLine last;
  std::string current;
  const auto take = [&](std::string_view bytes) {
    for (const char c : bytes) {
      if (c == '\n') {
        if (!current.empty()) last.line = std::move(current);
        current.clear();
      } else {
        current += c;
      }
    }
  };
  constexpr std::size_t kReadSize = 64 * 1024;
  std::vector<char> buffer(kReadSize);
  if (name == "-") {
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), stdin)) > 0) {
      take({buffer.data(), got});
    }
    if (std::ferror(stdin)) last.error = EIO;
  } else {
    auto file = io::File::open(name, io::Access::read, io::Blocking::allowed);
    if (!file) {
      last.error = file.error();
      return last;
    }
    for (;;) {
      const auto got =
          file->read(std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()));
      if (!got) {
        last.error = got.error();
        return last;
      }
      if (*got == 0) break;
      take({buffer.data(), *got});
    }
  }
  // Whatever follows the last line feed is a line the run did not finish.
  if (!current.empty()) last.line.reset();
  return last;
}

// The report's summary, or why it cannot be merged.
std::variant<Report, std::string> read_report(const std::string& name) {
  // The checks go in order: a summary line, then this program, then the error member of a run that
  // never began, then interruption. "!= false" also refuses a report with no interrupted member.
  const LastLine last = read_last_line(name);
  if (last.error != 0) return "cannot read it: " + error_text(last.error);
  if (!last.line) return std::string("it has no summary line (cut short: the run did not end)");
  const auto members = object_members(*last.line);
  if (!members) return std::string("its last line is not a JSON object: not a Lomvik-check report");
  // "!= true" refuses both a missing summary member and a false one.
  if (bool_member(*members, "summary") != true) {
    return std::string("it has no summary line (cut short: the run did not end)");
  }
  if (member_or(*members, "program", "") != kProgramJson) {
    return std::string("not a Lomvik-check report");
  }
  if (members->contains("error")) {
    return "the run did not begin: " + members->at("error");
  }
  if (bool_member(*members, "interrupted") != false) {
    return std::string("the run was interrupted");
  }
  Report report;
  // Each outcome a check's summary holds must be counted. The counts of any other outcome stay 0.
  for (const Outcome outcome : kCheckOutcomes) {
    const auto count = number_member(*members, outcome_word(outcome));
    if (!count) return "its summary has no count of " + std::string(outcome_word(outcome));
    report.summary.counts[static_cast<std::size_t>(outcome)] = *count;
  }
  const auto files = number_member(*members, "files");
  const auto failed = number_member(*members, "failed");
  const auto status = number_member(*members, "status");
  const auto expected = number_member(*members, "expected");
  const auto verified = number_member(*members, "verified");
  const auto complete = bool_member(*members, "complete");
  // A status above 2 is refused, since no outcome is more severe than what could not be done.
  if (!files || !failed || !status || *status > kStatusNotDone || !expected || !verified ||
      !complete) {
    return std::string("its summary lacks what a Lomvik-check report holds");
  }
  report.summary.files = *files;
  report.summary.failed = *failed;
  report.summary.expected = *expected;
  report.summary.complete = *complete;
  report.verified = *verified;
  report.status = static_cast<int>(*status);
  report.paths_json = member_or(*members, "paths", "");
  report.run_id_json = member_or(*members, "run_id", "");
  // A missing limits member is taken as "null", the same text an unlimited run writes, while paths
  // and run_id must be present.
  report.limits_json = member_or(*members, "limits", "null");
  if (report.paths_json.empty() || report.run_id_json.empty()) {
    return std::string("its summary lacks what a Lomvik-check report holds");
  }
  const std::string shard = member_or(*members, "shard", "null");
  if (shard != "null") {
    const auto shard_members = object_members(shard);
    const auto index = shard_members ? number_member(*shard_members, "index") : std::nullopt;
    const auto count = shard_members ? number_member(*shard_members, "count") : std::nullopt;
    // Index 0, an index past the count, or a count beyond UINT32_MAX is refused, so the casts
    // below keep the values. A count of 0 always fails, since no index can be both at least 1 and
    // at most 0.
    if (!index || !count || *index == 0 || *index > *count || *count > UINT32_MAX) {
      return std::string("its shard is not I/N with 1 <= I <= N");
    }
    report.shard = {static_cast<unsigned>(*index), static_cast<unsigned>(*count)};
  }
  return report;
}

// No merged run, and the name of the report refused (empty when no one report is to blame) with
// the reason.
MergeResult refused(const std::string& report, std::string reason) {
  return {std::nullopt, {report, std::move(reason)}};
}

std::string shard_text(const Shard& shard) {
  return std::to_string(shard.index) + "/" + std::to_string(shard.count);
}

}  // namespace

// The first report is the reference for all others. shard_reports has one slot per shard, and none
// when the runs are not shards, so the check for missing shards then finds nothing.
MergeResult merge_reports(std::span<const std::string> reports) {
  if (reports.empty()) return refused({}, "no report given");
  MergedRun run;
  // The report that gave each shard, by its index less 1.
  std::vector<const std::string*> shard_reports;
  bool limits_agree = true;
  const std::string& first_name = reports.front();
  Report first;
  for (const std::string& name : reports) {
    auto read = read_report(name);
    if (std::string* reason = std::get_if<std::string>(&read)) return refused(name, *reason);
    Report& report = std::get<Report>(read);
    // The first report is found by its address, so the same name given again later is still
    // checked as another report and refused as a shard given twice.
    if (&name == &reports.front()) {
      first = report;
      run.shard_count = report.shard.count;
      shard_reports.assign(run.shard_count, nullptr);
    } else {
      if (report.paths_json != first.paths_json) {
        return refused(name, "its PATHs are not those of " + escape_name(first_name));
      }
      if (report.run_id_json != first.run_id_json) {
        return refused(name, "its run id is not that of " + escape_name(first_name));
      }
      if (report.shard.given() != first.shard.given()) {
        return refused(name, report.shard.given()
                                 ? "it is a shard, and " + escape_name(first_name) + " is not"
                                 : "it is no shard, and " + escape_name(first_name) + " is one");
      }
      if (report.shard.count != first.shard.count) {
        return refused(name, "it is shard " + shard_text(report.shard) +
                                 ", of another count than " + escape_name(first_name) + " (" +
                                 shard_text(first.shard) + ")");
      }
      // Differing limits do not refuse a report. The merged line then states its limits as null.
      if (report.limits_json != first.limits_json) limits_agree = false;
    }
    if (report.shard.given()) {
      // A reference to the slot, so the assignment below marks the shard as given. The index lies
      // within the slots because read_report required 1 <= I <= N and every count equals the
      // first.
      const std::string*& given = shard_reports[report.shard.index - 1];
      if (given != nullptr) {
        return refused(name, "shard " + shard_text(report.shard) + " is given twice (also by " +
                                 escape_name(*given) + ")");
      }
      given = &name;
    } else if (reports.size() > 1 && report.limits_json == "null") {
      // Two whole runs of the same files would count each file twice.
      return refused(name, "it is neither a shard nor a limited run");
    }
    for (std::size_t i = 0; i < kOutcomeCount; ++i) {
      run.summary.counts[i] += report.summary.counts[i];
    }
    run.summary.files += report.summary.files;
    run.summary.failed += report.summary.failed;
    run.summary.expected += report.summary.expected;
    run.verified += report.verified;
    // The merged run is complete only if every report was complete, and its status is the highest
    // among them.
    run.summary.complete = run.summary.complete && report.summary.complete;
    run.status = std::max(run.status, report.status);
  }
  // For example, shards 1/3 and 3/3 leave the second slot empty, which gives "shard 2/3 is
  // missing".
  for (std::size_t i = 0; i < shard_reports.size(); ++i) {
    if (shard_reports[i] == nullptr) {
      return refused({}, "shard " + shard_text({static_cast<unsigned>(i + 1), run.shard_count}) +
                             " is missing");
    }
  }
  // Severity is worked out again from the summed counts, each outcome with a nonzero count
  // contributing its severity.
  for (std::size_t i = 0; i < kOutcomeCount; ++i) {
    if (run.summary.counts[i] != 0) {
      run.summary.severity = std::max(run.summary.severity, severity(static_cast<Outcome>(i)));
    }
  }
  // When no report handed on a file, the status is 2, as it is for a run that found nothing.
  if (run.summary.files == 0) run.status = kStatusNotDone;
  run.reports = reports.size();
  run.paths_json = first.paths_json;
  run.run_id_json = first.run_id_json;
  run.limits_json = limits_agree ? first.limits_json : "null";
  return {std::move(run), {}};
}

// The outcomes are written in the order given. Shard is null, since the shards are merged into one
// run, and interrupted is false, since interrupted reports are refused. The "merged" object tells
// how many reports and shards went in.
std::string merged_json_summary(const MergedRun& run, std::span<const Outcome> outcomes,
                                std::string_view program, std::string_view version) {
  const RunSummary& summary = run.summary;
  std::string json = "{\"summary\":true,\"files\":" + std::to_string(summary.files);
  for (const Outcome outcome : outcomes) {
    json +=
        ",\"" + std::string(outcome_word(outcome)) + "\":" + std::to_string(summary.count(outcome));
  }
  json += ",\"failed\":" + std::to_string(summary.failed);
  json += ",\"status\":" + std::to_string(run.status);
  json += ",\"program\":" + json_string(program);
  json += ",\"version\":" + json_string(version);
  json += ",\"paths\":" + run.paths_json;
  json += ",\"run_id\":" + run.run_id_json;
  json += ",\"shard\":null";
  json += ",\"limits\":" + run.limits_json;
  json += ",\"expected\":" + std::to_string(summary.expected);
  json += ",\"verified\":" + std::to_string(run.verified);
  json += std::string(",\"complete\":") + (summary.complete ? "true" : "false");
  json += ",\"interrupted\":false";
  // What a state tells of its cycle, which the merge of reports does not know.
  json += ",\"remaining\":null,\"oldest_verified\":null";
  json += ",\"merged\":{\"reports\":" + std::to_string(run.reports) +
          ",\"shards\":" + std::to_string(run.shard_count) + "}";
  return json + "}\n";
}

}  // namespace lomvik
