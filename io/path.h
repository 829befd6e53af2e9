// How paths are written on this platform: the separators of folder names, and (on Windows) the
// UTF-16 of the system's wide functions for the UTF-8 that the tool works in. Every rule about
// paths is here, once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lomvik::io {

// The separator that this platform's users write between folder names.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// Whether c separates folder names: '/' everywhere, and '\' on Windows as well.
constexpr bool is_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// Where the last name of path begins: after its last separator, or at 0.
constexpr std::size_t last_name_start(std::string_view path) {
  std::size_t start = path.size();
  while (start > 0 && !is_separator(path[start - 1])) --start;
  return start;
}

#ifdef _WIN32
// UTF-8 to UTF-16 and back. Text that is not UTF-8 gives an empty string.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);
#endif

}  // namespace lomvik::io
