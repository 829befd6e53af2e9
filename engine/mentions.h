// The data files a run has met already, so that each is worked on once, at its first mention:
// "rel/*" names every data file twice, once by its own name and once by its inf file's.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace lomvik {

class Mentions {
 public:
  // A folder PATH: false when it is, or lies inside, a folder PATH met before.
  bool first_folder(std::string_view path);
  // A data file named as a PATH: false when it was named before, or when it lies inside a folder
  // PATH met before whose search met it (found_by_search tells whether a search would).
  bool first_named(const std::string& data_name, bool found_by_search);
  // Whether a file that a search finds was named as a PATH before.
  bool named_before(const std::string& shown) const;
  // Whether path lies inside a folder PATH met before.
  bool inside_folder(std::string_view path) const;
  // The folder PATHs met before that lie inside folder (which a search of it meets again).
  std::vector<std::string> folders_inside(std::string_view folder) const;
  // Whether a file that a search finds lies in one of folders (as folders_inside or key give
  // them).
  static bool inside_any(std::string_view path, const std::vector<std::string>& folders);
  // A name as the system takes it: without separators at the end; on Windows, with one separator
  // and one case of each letter.
  static std::string key(std::string_view path);

 private:
  // As the system takes the names (key).
  std::vector<std::string> folders_;
  std::unordered_set<std::string> named_;
};

}  // namespace lomvik
