#include "engine/pattern.h"

#include <cstddef>
#include <optional>

namespace lomvik {

namespace {

char fold(char c) {
#ifdef _WIN32
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  if (c == '\\') return '/';
#endif
  return c;
}

#ifdef _WIN32
constexpr bool kBackslashEscapes = false;
#else
constexpr bool kBackslashEscapes = true;
#endif

// Whether c is in the set that starts at pattern[at] (just after "["); the set's length (to just
// after its "]") goes to length. Empty when the "[" opens no set: then it is a character itself.
std::optional<bool> in_set(std::string_view pattern, std::size_t at, char c, std::size_t& length) {
  std::size_t i = at;
  const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negated) ++i;
  bool found = false;
  bool first = true;
  while (i < pattern.size() && (pattern[i] != ']' || first)) {
    first = false;
    char low = pattern[i];
    if (low == '\\' && kBackslashEscapes && i + 1 < pattern.size()) low = pattern[++i];
    char high = low;
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      high = pattern[i + 2];
      if (high == '\\' && kBackslashEscapes && i + 3 < pattern.size()) {
        high = pattern[i + 3];
        ++i;
      }
      i += 2;
    }
    if (fold(low) <= fold(c) && fold(c) <= fold(high)) found = true;
    ++i;
  }
  if (i >= pattern.size()) return std::nullopt;
  length = i + 1 - at + 1;
  return found != negated;
}

}  // namespace

bool shell_match(std::string_view pattern, std::string_view text) {
  // Greedy, with one point to come back to: the last star seen.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        star = ++p;
        star_text = t;
        continue;
      }
      std::size_t length = 1;
      bool matched = false;
      if (c == '?') {
        matched = true;
      } else if (c == '[') {
        std::size_t set_length = 0;
        if (const auto in = in_set(pattern, p + 1, text[t], set_length)) {
          matched = *in;
          length = set_length;
        } else {
          matched = text[t] == '[';
        }
      } else if (c == '\\' && kBackslashEscapes && p + 1 < pattern.size()) {
        matched = pattern[p + 1] == text[t];
        length = 2;
      } else {
        matched = fold(c) == fold(text[t]);
      }
      if (matched) {
        p += length;
        ++t;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    p = star;
    t = ++star_text;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace lomvik
