/*
 * Finds names in sorted folder listings and tells what an entry is, asking the folder to stat a
 * link's name to see what it leads to.
 */
#include "engine/pairing.h"

#include <algorithm>
#include <cerrno>

namespace lomvik {

const io::FolderEntry* find_entry(std::span<const io::FolderEntry> sorted, std::string_view name) {
  // Binary search: the listing must be sorted by the same byte order on names, or a present entry
  // can be missed.
  const auto it = std::lower_bound(
      sorted.begin(), sorted.end(), name,
      [](const io::FolderEntry& entry, std::string_view wanted) { return entry.name < wanted; });
  return it != sorted.end() && it->name == name ? &*it : nullptr;
}

EntryKind entry_kind(const io::WalkPlace& place, const io::FolderEntry& entry) {
  if (entry.kind == io::FileKind::regular) return EntryKind::regular;
  if (entry.kind != io::FileKind::symbolic_link) return EntryKind::other;
  const auto target = place.folder->stat(entry.name);
  // Only ENOENT makes a link missing; any other stat failure counts as other.
  if (!target) return target.error() == ENOENT ? EntryKind::missing : EntryKind::other;
  return target->kind == io::FileKind::regular ? EntryKind::regular : EntryKind::other;
}

}  // namespace lomvik
