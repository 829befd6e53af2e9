/*
 * Hashes a file's path below its root with FNV-1a, reading every separator as '/', and maps the
 * hash onto shards numbered from 1.
 */
#include "engine/shard.h"

#include "io/path.h"

namespace lomvik {

std::uint64_t shard_hash(std::string_view below) {
  constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325;
  constexpr std::uint64_t kPrime = 0x100000001b3;
  std::uint64_t hash = kOffsetBasis;
  for (const char c : below) {
    hash ^= static_cast<unsigned char>(io::is_separator(c) ? '/' : c);
    hash *= kPrime;
  }
  return hash;
}

unsigned shard_of(std::string_view below, unsigned count) {
  // For example, a hash of 10 with a count of 4 gives shard 3.
  return static_cast<unsigned>(shard_hash(below) % count) + 1;
}

}  // namespace lomvik
