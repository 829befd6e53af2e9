#include "cli/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/record.h"
#include "vocabulary/words.h"

namespace lomvik {

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(200);
constexpr std::size_t kUnknownWidth = 80;  // a terminal's width when it does not tell
constexpr unsigned char kFirstNonAscii = 0x80;
constexpr std::size_t kWideColumns = 2;  // as much as any character takes on screen
constexpr double kUnitStep = 1024;       // binary units: KiB, MiB, ...
constexpr std::uint64_t kSecondsInMinute = 60;
constexpr std::uint64_t kSecondsInHour = 60 * kSecondsInMinute;
constexpr double kPercent = 100;

// What a character takes on screen: a UTF-8 sequence, or a byte that is not part of one.
struct OnScreen {
  std::size_t bytes;
  std::size_t columns;
};

// ASCII takes one column. Anything else is given two, as much as any character takes (East Asian
// wide forms, a stray byte shown as a wide mark): without the locale's tables a narrow character
// cannot be told from a wide one, and a line a little short of the width is better than one that
// wraps and leaves its first row behind at each redraw.
OnScreen first_character(std::string_view text) {
  if (static_cast<unsigned char>(text[0]) < kFirstNonAscii) return {1, 1};
  return {std::max<std::size_t>(utf8_length(text), 1), kWideColumns};
}

std::size_t columns(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();) {
    const OnScreen shown = first_character(text.substr(at));
    at += shown.bytes;
    count += shown.columns;
  }
  return count;
}

// The longest start of text that takes at most room columns.
std::string_view head_within(std::string_view text, std::size_t room) {
  std::size_t at = 0;
  for (std::size_t used = 0; at < text.size();) {
    const OnScreen shown = first_character(text.substr(at));
    if (used + shown.columns > room) break;
    used += shown.columns;
    at += shown.bytes;
  }
  return text.substr(0, at);
}

// The longest end of text that takes at most room columns.
std::string_view tail_within(std::string_view text, std::size_t room) {
  std::vector<OnScreen> characters;
  for (std::size_t at = 0; at < text.size();) {
    characters.push_back(first_character(text.substr(at)));
    at += characters.back().bytes;
  }
  std::size_t start = text.size();
  for (std::size_t used = 0; !characters.empty(); characters.pop_back()) {
    if (used + characters.back().columns > room) break;
    used += characters.back().columns;
    start -= characters.back().bytes;
  }
  return text.substr(start);
}

// "45 s", "3 min 20 s", "2 h 5 min".
std::string duration(double seconds) {
  const auto whole = static_cast<std::uint64_t>(std::llround(seconds));
  if (whole < kSecondsInMinute) return std::to_string(whole) + " s";
  if (whole < kSecondsInHour) {
    return std::to_string(whole / kSecondsInMinute) + " min " +
           std::to_string(whole % kSecondsInMinute) + " s";
  }
  return std::to_string(whole / kSecondsInHour) + " h " +
         std::to_string(whole % kSecondsInHour / kSecondsInMinute) + " min";
}

// "12 B", "3.4 MiB": value in the largest of units (each 1024 of the one before) that it reaches.
std::string with_binary_unit(double value, const char* const* units) {
  int unit = 0;
  while (value >= kUnitStep && units[unit + 1] != nullptr) {
    value /= kUnitStep;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

}  // namespace

ProgressLine::ProgressLine(std::string_view program, std::size_t width)
    : program_(program),
      width_(width != 0 ? width : kUnknownWidth),
      drawer_([this] { redraw_until_stopped(); }) {}

ProgressLine::~ProgressLine() { stop(); }

void ProgressLine::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_requested_.notify_one();
  if (drawer_.joinable()) drawer_.join();
  const std::lock_guard lock(mutex_);
  clear();
}

void ProgressLine::file_started(std::string_view name) {
  const std::lock_guard lock(mutex_);
  current_.emplace_back(name);
}

void ProgressLine::file_finished(std::string_view name) {
  const std::lock_guard lock(mutex_);
  const auto it = std::find(current_.begin(), current_.end(), name);
  if (it != current_.end()) current_.erase(it);
}

void ProgressLine::set_total(std::uint64_t files) {
  total_.store(files, std::memory_order_relaxed);
}

bool ProgressLine::print(std::string_view line) {
  const std::lock_guard lock(mutex_);
  clear();
  const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  return std::fflush(stdout) == 0 && written;
}

std::string ProgressLine::limits_text(std::uint64_t bytes, std::int64_t seconds) {
  static const char* const kBytes[] = {"B", "KiB", "MiB", "GiB", "TiB", nullptr};
  std::string text;
  if (bytes != 0) text = with_binary_unit(static_cast<double>(bytes), kBytes);
  if (seconds != 0) {
    if (!text.empty()) text += ", ";
    text += duration(static_cast<double>(seconds));
  }
  return text.empty() ? text : "limit " + text;
}

void ProgressLine::set_limits(std::uint64_t bytes, std::int64_t seconds) {
  const std::lock_guard lock(mutex_);
  limits_ = limits_text(bytes, seconds);
}

std::string ProgressLine::compose(std::string_view program, const State& state,
                                  const std::vector<std::string>& current, std::size_t width,
                                  std::string_view limits) {
  static const char* const kBytes[] = {"B", "KiB", "MiB", "GiB", "TiB", nullptr};
  static const char* const kRates[] = {"B/s", "KiB/s", "MiB/s", "GiB/s", "TiB/s", nullptr};
  // A percentage and the time left are told once the search has found everything and a second
  // of reading gives a rate to go by.
  constexpr double kSecondsBeforeEstimate = 1.0;
  std::string line = std::string(program) + ": " + std::to_string(state.files_done);
  if (state.total_files != 0) line += " of " + std::to_string(state.total_files);
  line += " files, " + with_binary_unit(static_cast<double>(state.bytes), kBytes);
  const bool sized = state.total_files != 0 && state.total_bytes != 0;
  if (sized) {
    const double done =
        std::min(1.0, static_cast<double>(state.bytes) / static_cast<double>(state.total_bytes));
    line += " of " + with_binary_unit(static_cast<double>(state.total_bytes), kBytes);
    line += " (" + std::to_string(static_cast<int>(done * kPercent)) + "%)";
  }
  if (state.seconds > 0) {
    const double rate = static_cast<double>(state.bytes) / state.seconds;
    line += ", " + with_binary_unit(rate, kRates);
    if (sized && state.seconds >= kSecondsBeforeEstimate && rate > 0) {
      const double left =
          static_cast<double>(state.total_bytes - std::min(state.bytes, state.total_bytes)) / rate;
      line += ", " + duration(left) + " left";
    }
  }
  if (!limits.empty()) line += " (" + std::string(limits) + ")";
  // The files being worked on, the oldest first (the one holding up the next line).
  std::string names;
  for (const std::string& name : current) {
    if (!names.empty()) names += ", ";
    names += escape_name(name);
  }
  // The last column stays free: a terminal that wraps there would break the redraw.
  const std::size_t room = width > 1 ? width - 1 : 0;
  if (!names.empty()) {
    const std::size_t used = columns(line) + 2;
    if (used + columns(names) > room) {
      // Keep the end of the names, which tells the files apart.
      const std::size_t keep = room > used + 3 ? room - used - 3 : 0;
      const std::string_view tail = tail_within(names, keep);
      names = tail.empty() ? std::string() : "..." + std::string(tail);
    }
    if (!names.empty()) line += ": " + names;
  }
  line.resize(head_within(line, room).size());
  return line;
}

void ProgressLine::redraw_until_stopped() {
  std::unique_lock lock(mutex_);
  while (!stop_requested_.wait_for(lock, kRedrawEvery, [this] { return stopping_; })) draw();
}

void ProgressLine::draw() {
  State state;
  state.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  state.files_done = files_done_.load(std::memory_order_relaxed);
  state.total_files = total_.load(std::memory_order_relaxed);
  state.bytes = bytes_read_.load(std::memory_order_relaxed);
  state.total_bytes = state.total_files != 0 ? total_bytes_.load(std::memory_order_relaxed) : 0;
  const std::string line = compose(program_, state, current_, width_, limits_);
  const std::size_t width = columns(line);
  std::string text = "\r" + line;
  // Blanks over whatever of a longer line is left.
  if (shown_ > width) text.append(shown_ - width, ' ');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  shown_ = std::max(shown_, width);
}

void ProgressLine::clear() {
  if (shown_ == 0) return;
  std::string text = "\r";
  text.append(shown_, ' ');
  text += '\r';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  shown_ = 0;
}

}  // namespace lomvik
