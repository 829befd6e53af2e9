// How paths are written on this platform, and every rule about them, once: the separators of
// folder names, how a path splits into its folder and its last name, how two names are compared
// as the system takes them, the passing name of a file that is being made, and (on Windows) the
// UTF-16 of the system's wide functions for the UTF-8 that the tool works in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lomvik::io {

#ifdef _WIN32
inline constexpr bool kWindowsPaths = true;
#else
inline constexpr bool kWindowsPaths = false;
#endif

// The separator that this platform's users write between folder names.
inline constexpr char kSeparator = kWindowsPaths ? '\\' : '/';

// Whether c separates folder names: '/' everywhere, and '\' on Windows as well.
constexpr bool is_separator(char c) { return c == '/' || (kWindowsPaths && c == '\\'); }

// Whether path holds a separator anywhere.
constexpr bool has_separator(std::string_view path) {
  for (const char c : path) {
    if (is_separator(c)) return true;
  }
  return false;
}

// Where the last name of path begins: after its last separator, or at 0.
constexpr std::size_t last_name_start(std::string_view path) {
  std::size_t start = path.size();
  while (start > 0 && !is_separator(path[start - 1])) --start;
  return start;
}

// The last name of path: what follows its last separator.
constexpr std::string_view last_name(std::string_view path) {
  return path.substr(last_name_start(path));
}

// The folder that holds the last name of path, as a name that opens it from the same place: "."
// when path has no folder part, and the folder part with its separator otherwise ("/" for "/x",
// "dir/" for "dir/x").
std::string folder_of(std::string_view path);

// path without separators at its end; a path of separators only keeps one.
std::string_view without_trailing_separators(std::string_view path);

// A name as the system compares names: as it is, and on Windows, which tells neither the two
// separators nor the cases of letters apart, with one of each.
std::string name_key(std::string_view name);

// The name under which a file is made before it is put in place at path: in the same folder, a
// hidden name that no other run picks: "dir/image.bin.inf" gives "dir/.image.bin.inf.PID-COUNT".
std::string passing_name(std::string_view path, unsigned long process, unsigned count);
// Whether a name (without its folder) has the form of the passing name of an inf file:
// ".NAME.inf.PID-COUNT", as a file being made, or left behind by a run that was killed, has it.
bool is_passing_name(std::string_view name);

#ifdef _WIN32
// UTF-8 to UTF-16 and back. Text that is not UTF-8 gives an empty string.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);
#endif

}  // namespace lomvik::io
