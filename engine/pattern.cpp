#include "engine/pattern.h"

#include <cstddef>
#include <optional>

#include "io/path.h"

namespace lomvik {

namespace {

// Where the backslash separates folders it escapes nothing, and where names do not tell case apart
// (Windows) neither do patterns.
constexpr bool kBackslashEscapes = !io::is_separator('\\');
constexpr bool kCaseMatters = !io::kWindowsPaths;

class Matcher {
 public:
  explicit Matcher(PatternRules rules) : rules_(rules) {}
  bool operator()(std::string_view pattern, std::string_view text) const;

 private:
  char fold(char c) const {
    if (rules_.ignore_case && c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    if (!kBackslashEscapes && c == '\\') return '/';
    return c;
  }
  bool escapes() const { return rules_.sets_and_escapes && kBackslashEscapes; }
  std::optional<bool> in_set(std::string_view pattern, std::size_t at, char c,
                             std::size_t& length) const;

  PatternRules rules_;
};

// Whether c is in the set that starts at pattern[at] (just after "["); the set's length (to just
// after its "]") goes to length. Empty when the "[" opens no set: then it is a character itself.
std::optional<bool> Matcher::in_set(std::string_view pattern, std::size_t at, char c,
                                    std::size_t& length) const {
  std::size_t i = at;
  const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negated) ++i;
  bool found = false;
  bool first = true;
  while (i < pattern.size() && (pattern[i] != ']' || first)) {
    first = false;
    char low = pattern[i];
    if (low == '\\' && escapes() && i + 1 < pattern.size()) low = pattern[++i];
    char high = low;
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      high = pattern[i + 2];
      if (high == '\\' && escapes() && i + 3 < pattern.size()) {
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

bool Matcher::operator()(std::string_view pattern, std::string_view text) const {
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
      } else if (c == '[' && rules_.sets_and_escapes) {
        std::size_t set_length = 0;
        if (const auto in = in_set(pattern, p + 1, text[t], set_length)) {
          matched = *in;
          length = set_length;
        } else {
          matched = text[t] == '[';
        }
      } else if (c == '\\' && escapes() && p + 1 < pattern.size()) {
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

}  // namespace

bool pattern_match(std::string_view pattern, std::string_view text, PatternRules rules) {
  return Matcher(rules)(pattern, text);
}

bool shell_match(std::string_view pattern, std::string_view text) {
  return pattern_match(pattern, text, {true, !kCaseMatters});
}

}  // namespace lomvik
