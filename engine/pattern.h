// Shell patterns, as --exclude takes them: "*" matches any run of characters, "?" any one, and
// "[...]" any one of a set ("[a-z]", "[!0-9]" or "[^0-9]" for the others); a backslash takes the
// character after it as it is (except on Windows, where it separates folders). Matching is exact,
// but on Windows, where names do not tell case apart, it ignores case.
#pragma once

#include <string_view>

namespace lomvik {

// Whether the whole of text matches the whole of pattern. A "*" matches across "/" as well, so
// that "build/*" matches everything below build.
bool shell_match(std::string_view pattern, std::string_view text);

}  // namespace lomvik
