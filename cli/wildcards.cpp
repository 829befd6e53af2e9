/*
 * Expands shell wildcards in command-line arguments on Windows, where the shell leaves them to the
 * program; elsewhere each argument comes back unchanged.
 */
#include "cli/wildcards.h"

#include <algorithm>

#include "engine/pattern.h"
#include "io/file.h"

namespace lomvik {

bool wildcard_match(std::string_view pattern, std::string_view name) {
  return pattern_match(pattern, name, {false, true});
}

std::vector<std::string> expand_wildcards(const std::string& argument) {
#ifdef _WIN32
  const std::size_t name_start = io::last_name_start(argument);
  const std::string folder_part = argument.substr(0, name_start);
  const std::string pattern = argument.substr(name_start);
  // No * or ? in the last name: the argument is kept as given.
  if (pattern.find_first_of("*?") == std::string::npos) return {argument};
  auto folder = folder_part.empty() ? Result<io::Folder>(io::Folder::working())
                                    : io::Folder::open(folder_part);
  if (!folder) return {argument};
  auto entries = folder->list();
  if (!entries) return {argument};
  std::vector<std::string> matches;
  for (const io::FolderEntry& entry : *entries) {
    if (wildcard_match(pattern, entry.name)) matches.push_back(folder_part + entry.name);
  }
  // A pattern that matches nothing, like an unopenable or unlistable folder above, stays the
  // literal argument; matches come back sorted.
  if (matches.empty()) return {argument};
  std::sort(matches.begin(), matches.end());
  return matches;
#else
  return {argument};
#endif
}

}  // namespace lomvik
