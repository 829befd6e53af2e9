/*
 * Records the folder PATHs and named data files a run has met. Each name is stored under a key
 * that drops trailing separators and, on Windows, turns '/' into '\' and folds ASCII capitals, so
 * that spellings of one name compare equal. Containment is judged by names alone.
 */
#include "engine/mentions.h"

#include "io/path.h"

namespace lomvik {

namespace {

std::string key_of(std::string_view path) {
  while (path.size() > 1 && io::is_separator(path.back())) path.remove_suffix(1);
  std::string key(path);
#ifdef _WIN32
  for (char& c : key) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
#endif
  return key;
}

// Whether path is folder or lies inside it, by their names (folder a key already).
bool within(std::string_view path, std::string_view folder) {
  const std::string key = key_of(path);
  if (key == folder) return true;
  if (!std::string_view(key).starts_with(folder)) return false;
  // A prefix alone is not enough: "/data" must not contain "/database". The path counts when the
  // folder key ends in a separator, as the root does, or when the path's next character is one.
  return io::is_separator(folder.back()) || io::is_separator(key[folder.size()]);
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
  const std::string key = key_of(folder);
  for (const std::string& known : folders_) {
    // The folder's own key is left out, since a search of it is not a folder met again.
    if (known != key && within(known, key)) inside.push_back(known);
  }
  return inside;
}

std::string Mentions::key(std::string_view path) { return key_of(path); }

bool Mentions::named_before(const std::string& shown) const {
  return !named_.empty() && named_.contains(key_of(shown));
}

bool Mentions::inside_any(std::string_view path, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    if (within(path, folder)) return true;
  }
  return false;
}

bool Mentions::first_folder(std::string_view path) {
  // A folder covered by one met before is not recorded. Folders met earlier that lie inside a new
  // one stay recorded, and folders_inside finds them.
  if (inside_folder(path)) return false;
  folders_.push_back(key_of(path));
  return true;
}

bool Mentions::first_named(const std::string& data_name, bool found_by_search) {
  // A named file that an earlier folder's search reaches is not a first mention. Otherwise the
  // set's insert tells whether the key is new, so naming a file a second time returns false.
  if (found_by_search && inside_folder(data_name)) return false;
  return named_.insert(key_of(data_name)).second;
}

}  // namespace lomvik
