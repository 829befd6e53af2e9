#include "engine/pairing.h"

#include <algorithm>
#include <cerrno>

#include "engine/reasons.h"

namespace lomvik {

const io::FolderEntry* find_entry(std::span<const io::FolderEntry> sorted, std::string_view name) {
  const auto it = std::lower_bound(
      sorted.begin(), sorted.end(), name,
      [](const io::FolderEntry& entry, std::string_view wanted) { return entry.name < wanted; });
  return it != sorted.end() && it->name == name ? &*it : nullptr;
}

bool is_regular_entry(const io::WalkPlace& place, const io::FolderEntry& entry) {
  if (entry.kind == io::FileKind::regular) return true;
  if (entry.kind != io::FileKind::symbolic_link) return false;
  const auto target = place.folder->stat(entry.name);
  return target && target->kind == io::FileKind::regular;
}

std::optional<std::string> unusable_inf_entry(const io::WalkPlace& place,
                                              const io::FolderEntry& entry) {
  if (entry.kind == io::FileKind::regular) return std::nullopt;
  if (entry.kind != io::FileKind::symbolic_link) return "not a regular file";
  const auto target = place.folder->stat(entry.name);
  if (!target) {
    return target.error() == ENOENT ? "broken link" : "cannot read: " + error_text(target.error());
  }
  if (target->kind != io::FileKind::regular) return "not a regular file";
  return std::nullopt;
}

DescriptorBudget descriptor_budget(unsigned workers) {
  const std::size_t reserved = 8 + 2 * std::size_t{workers};
  const std::size_t limit = io::open_file_limit();
  const std::size_t spare = limit > reserved + 4 ? limit - reserved : 4;
  const std::size_t folders = std::clamp<std::size_t>(spare / 4, 2, 32);
  return {folders, std::clamp<std::size_t>(spare - std::min(spare, folders + 2), 1, 512)};
}

}  // namespace lomvik
