// The shards of a run spread over machines (Lomvik-check --shard I/N): each file belongs to one
// shard, chosen by its path below the PATH that found it, so that the same tree mounted elsewhere
// is cut the same way and a file added never moves another.
#pragma once

#include <cstdint>
#include <string_view>

namespace lomvik {

// Shard index of count (index from 1); a count of 0 is no shard: every file is the run's.
struct Shard {
  unsigned index = 0;
  unsigned count = 0;

  bool given() const { return count != 0; }
  bool operator==(const Shard&) const = default;
};

// FNV-1a, 64 bits (offset basis 0xcbf29ce484222325, prime 0x100000001b3), of the bytes of the
// path below the PATH, each separator taken as '/'.
std::uint64_t shard_hash(std::string_view below);

// The shard (from 1) of count that the file at this path below its PATH belongs to: the hash
// modulo count, plus 1. count must not be 0.
unsigned shard_of(std::string_view below, unsigned count);

// Whether the file at this path below its PATH is the shard's (always, without a shard).
inline bool in_shard(const Shard& shard, std::string_view below) {
  return !shard.given() || shard_of(below, shard.count) == shard.index;
}

}  // namespace lomvik
