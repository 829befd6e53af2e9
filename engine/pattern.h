// Shell patterns, as --exclude takes them: "*" matches any run of characters, "?" any one, and
// "[...]" any one of a set ("[a-z]", "[!0-9]" or "[^0-9]" for the others); a backslash takes the
// character after it as it is (except on Windows, where it separates folders). Matching is exact,
// but on Windows, where names do not tell case apart, it ignores case.
#pragma once

#include <string_view>

namespace lomvik {

struct PatternRules {
  bool sets_and_escapes = true;  // "[...]" and "\"; without them, only "*" and "?" are special
  bool ignore_case = false;      // ASCII letters
};

// Whether the whole of text matches the whole of pattern under rules.
bool pattern_match(std::string_view pattern, std::string_view text, PatternRules rules);

// A shell pattern of --exclude: sets and escapes, case ignored on Windows only. A "*" matches
// across "/" as well, so that "build/*" matches everything below build.
bool shell_match(std::string_view pattern, std::string_view text);

}  // namespace lomvik
