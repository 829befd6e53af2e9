/*
 * Splits paths at their last separator, folds names into comparison keys, and builds and
 * recognizes the hidden passing names of files being made.
 */
#include "io/path.h"

#include <string>

namespace lomvik::io {

std::string folder_of(std::string_view path) {
  const std::size_t start = last_name_start(path);
  // No folder part: "x" gives "."; "dir/x" gives "dir/", with its separator kept.
  if (start == 0) return ".";
  return std::string(path.substr(0, start));
}

std::string_view without_trailing_separators(std::string_view path) {
  while (path.size() > 1 && is_separator(path.back())) path.remove_suffix(1);
  return path;
}

std::string name_key(std::string_view name) {
  std::string key(name);
  if constexpr (kWindowsPaths) {
    for (char& c : key) {
      if (c == '/') c = '\\';
      // Only ASCII letters are folded; every other byte passes unchanged.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return key;
}

std::string passing_name(std::string_view path, unsigned long process, unsigned count) {
  const std::size_t start = last_name_start(path);
  std::string name(path.substr(0, start));
  name += '.';
  name += path.substr(start);
  // Process 12 and count 3 turn "dir/a.inf" into "dir/.a.inf.12-3".
  name += '.' + std::to_string(process) + '-' + std::to_string(count);
  return name;
}

bool is_passing_name(std::string_view name) {
  // Takes the digits at the end of name; false when there are none.
  const auto take_digits = [&name] {
    // When name is all digits, npos plus one wraps to 0, so every character is taken.
    const std::size_t kept = name.find_last_not_of("0123456789") + 1;
    const bool some = kept < name.size();
    name.remove_suffix(name.size() - kept);
    return some;
  };
  // ".a.inf.12-3" loses "3", then "-", then "12", leaving ".a.inf.", seven characters, more than
  // the six required.
  if (!name.starts_with('.') || !take_digits() || !name.ends_with('-')) return false;
  name.remove_suffix(1);
  constexpr std::string_view kInfThenDot = ".inf.";
  // Something must stand before ".inf": ".inf.1-2" is no inf file's passing name.
  return take_digits() && name.ends_with(kInfThenDot) && name.size() > kInfThenDot.size() + 1;
}

}  // namespace lomvik::io
