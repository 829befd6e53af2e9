// Pairing data files with their inf files in a folder that a search lists.
#pragma once

#include <span>
#include <string_view>

#include "../io/file.h"
#include "../io/walk.h"

namespace lomvik {

// The entry of that name in entries sorted by name, or nullptr.
const io::FolderEntry* find_entry(std::span<const io::FolderEntry> sorted, std::string_view name);

// What an entry of a listing is, with a link followed: regular (a regular file, or a link to
// one), missing (a link that leads nowhere), or other (a FIFO, a device, a socket, a folder, or a
// link to one of them).
enum class EntryKind { regular, missing, other };
EntryKind entry_kind(const io::WalkPlace& place, const io::FolderEntry& entry);

}  // namespace lomvik
