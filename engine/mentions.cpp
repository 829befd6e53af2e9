#include "engine/mentions.h"

#include "io/path.h"

namespace lomvik {

namespace {

std::string_view without_trailing_separators(std::string_view path) {
  while (path.size() > 1 && io::is_separator(path.back())) path.remove_suffix(1);
  return path;
}

// Whether path is folder or lies inside it, by their names.
bool within(std::string_view path, std::string_view folder) {
  path = without_trailing_separators(path);
  if (path == folder) return true;
  if (!path.starts_with(folder)) return false;
  return io::is_separator(folder.back()) || io::is_separator(path[folder.size()]);
}

}  // namespace

bool Mentions::inside_folder(std::string_view path) const {
  for (const std::string& folder : folders_) {
    if (within(path, folder)) return true;
  }
  return false;
}

std::vector<std::string> Mentions::folders_inside(std::string_view folder) const {
  std::vector<std::string> inside;
  folder = without_trailing_separators(folder);
  for (const std::string& known : folders_) {
    if (known != folder && within(known, folder)) inside.push_back(known);
  }
  return inside;
}

bool Mentions::inside_any(std::string_view path, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    if (within(path, folder)) return true;
  }
  return false;
}

bool Mentions::first_folder(std::string_view path) {
  if (inside_folder(path)) return false;
  folders_.emplace_back(without_trailing_separators(path));
  return true;
}

bool Mentions::first_named(const std::string& data_name, bool found_by_search) {
  if (found_by_search && inside_folder(data_name)) return false;
  return named_.insert(data_name).second;
}

}  // namespace lomvik
