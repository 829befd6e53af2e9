// Pairing data files with their inf files in a folder that a search lists.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "../io/file.h"
#include "../io/walk.h"

namespace lomvik {

// The entry of that name in entries sorted by name, or nullptr.
const io::FolderEntry* find_entry(std::span<const io::FolderEntry> sorted, std::string_view name);

// Whether an entry is a regular file, or a link to one.
bool is_regular_entry(const io::WalkPlace& place, const io::FolderEntry& entry);

// Why an entry named as an inf file cannot be used as one ("broken link", "not a regular file",
// "cannot read: ..."); empty when it is a regular file or a link to one.
std::optional<std::string> unusable_inf_entry(const io::WalkPlace& place,
                                              const io::FolderEntry& entry);

// How the descriptors this process may hold are shared: the folders a walk keeps open, and the
// work waiting in the queue (each piece may hold its folder open).
struct DescriptorBudget {
  std::size_t open_folders;
  std::size_t queued_work;
};
DescriptorBudget descriptor_budget(unsigned workers);

}  // namespace lomvik
