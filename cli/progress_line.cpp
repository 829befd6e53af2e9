#include "cli/progress_line.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/record.h"

namespace lomvik {

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(200);
constexpr std::size_t kUnknownWidth = 80;

// What a character takes on screen: a UTF-8 sequence, or a byte that is not part of one.
struct Shown {
  std::size_t bytes;
  std::size_t columns;
};

// ASCII takes one column. Anything else is given two, as much as any character takes (East Asian
// wide forms, a stray byte shown as a wide mark): without the locale's tables a narrow character
// cannot be told from a wide one, and a line a little short of the width is better than one that
// wraps and leaves its first row behind at each redraw.
Shown shown_at(std::string_view text) {
  if (static_cast<unsigned char>(text[0]) < 0x80) return {1, 1};
  return {std::max<std::size_t>(utf8_length(text), 1), 2};
}

std::size_t columns(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Shown shown = shown_at(text.substr(at));
    at += shown.bytes;
    count += shown.columns;
  }
  return count;
}

// The longest start of text that takes at most room columns.
std::string_view head_within(std::string_view text, std::size_t room) {
  std::size_t at = 0;
  for (std::size_t used = 0; at < text.size();) {
    const Shown shown = shown_at(text.substr(at));
    if (used + shown.columns > room) break;
    used += shown.columns;
    at += shown.bytes;
  }
  return text.substr(0, at);
}

// The longest end of text that takes at most room columns.
std::string_view tail_within(std::string_view text, std::size_t room) {
  std::vector<Shown> characters;
  for (std::size_t at = 0; at < text.size();) {
    characters.push_back(shown_at(text.substr(at)));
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

std::string amount(double value, const char* const* units) {
  int unit = 0;
  while (value >= 1024 && units[unit + 1] != nullptr) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

}  // namespace

ProgressLine::ProgressLine(std::string_view program, std::size_t width)
    : program_(program), width_(width != 0 ? width : kUnknownWidth), drawer_([this] { run(); }) {}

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
  current_.assign(name);
}

void ProgressLine::set_total(std::uint64_t total) {
  total_.store(total, std::memory_order_relaxed);
}

void ProgressLine::print(std::string_view line) {
  const std::lock_guard lock(mutex_);
  clear();
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string ProgressLine::compose(std::string_view program, std::uint64_t files_done,
                                  std::uint64_t total, std::uint64_t bytes, double seconds,
                                  std::string_view current, std::size_t width) {
  static const char* const kBytes[] = {"B", "KiB", "MiB", "GiB", "TiB", nullptr};
  static const char* const kRates[] = {"B/s", "KiB/s", "MiB/s", "GiB/s", "TiB/s", nullptr};
  std::string line = std::string(program) + ": " + std::to_string(files_done);
  if (total != 0) line += " of " + std::to_string(total);
  line += " files, " + amount(static_cast<double>(bytes), kBytes);
  if (seconds > 0) line += ", " + amount(static_cast<double>(bytes) / seconds, kRates);
  std::string name = escape_name(current);
  // The last column stays free: a terminal that wraps there would break the redraw.
  const std::size_t room = width > 1 ? width - 1 : 0;
  if (!name.empty()) {
    const std::size_t used = columns(line) + 2;
    if (used + columns(name) > room) {
      // Keep the end of the name, which tells the file apart.
      const std::size_t keep = room > used + 3 ? room - used - 3 : 0;
      const std::string_view tail = tail_within(name, keep);
      name = tail.empty() ? std::string() : "..." + std::string(tail);
    }
    if (!name.empty()) line += ": " + name;
  }
  line.resize(head_within(line, room).size());
  return line;
}

void ProgressLine::run() {
  std::unique_lock lock(mutex_);
  while (!stop_requested_.wait_for(lock, kRedrawEvery, [this] { return stopping_; })) draw();
}

void ProgressLine::draw() {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const std::string line = compose(
      program_, files_done_.load(std::memory_order_relaxed), total_.load(std::memory_order_relaxed),
      bytes_read_.load(std::memory_order_relaxed), seconds, current_, width_);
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
