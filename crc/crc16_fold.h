// Carry-less multiply folding, written once for every register width. Each kernel file includes
// this after the header of its own register types and instantiates fold_crc with them; built with
// that file's flags, the whole kernel, its short-input paths included, uses one instruction set.
//
// A register type V (crc16_x86_fold.h, crc16_arm_pmull.cpp) holds kBytes = 16 << n bytes, n
// 128-bit lanes, in a Reg, and gives
//   load(p), constant(k) (the pair k in every lane), fold(acc, data, k) (each lane of acc carried
//   across the constant's distance, plus data), load_first(p, crc) (load with the CRC added);
//   zero(), add(a, b) (their sum, an exclusive-or);
//   wider than 16 bytes: Half, the type of half the width, and lower(r), upper(r), its two halves;
//   16 bytes: tail_fold(acc, end, r) (the last 1 to 15 bytes) and reduce(acc) (to the 16-bit CRC).
//
// The accumulators are named, not an array indexed in a loop, so that they live in registers
// whether or not the optimiser unrolls loops (GCC does not at -O2).
#pragma once

#include <cstddef>
#include <cstdint>

#include "crc/crc16.h"
#include "crc/crc16_fold_constants.h"
#include "crc/crc16_internal.h"

#if defined(__GNUC__)
#define LOMVIK_FOLD_INLINE inline __attribute__((always_inline))
#define LOMVIK_FOLD_PREFETCH(address) __builtin_prefetch(address)
#else
#define LOMVIK_FOLD_INLINE inline
#define LOMVIK_FOLD_PREFETCH(address) static_cast<void>(address)
#endif

namespace lomvik::internal {

namespace {

// The constant that carries a register across `bytes` bytes.
template <std::size_t bytes>
constexpr const std::uint64_t (&fold_constant())[2] {
  using namespace fold_constants;
  if constexpr (bytes == 16) return kFold128;
  if constexpr (bytes == 32) return kFold256;
  if constexpr (bytes == 64) return kFold512;
  if constexpr (bytes == 128) return kFold1024;
  if constexpr (bytes == 256) return kFold2048;
  if constexpr (bytes == 512) return kFold4096;
}

// For a register of V loaded at pos: the constants that carry each of its lanes to the last whole
// 16-byte block, the one that ends at `end`. Its first lane is (end - pos) / 16 - 1 lanes from
// there, whose constants are the entry that many before the table's last one: with pos and end
// multiples of 16, the table's size less end - pos bytes in.
template <class V>
LOMVIK_FOLD_INLINE typename V::Reg lane_constants(std::size_t pos, std::size_t end) {
  using fold_constants::kLaneFold;
  return V::load(reinterpret_cast<const std::uint8_t*>(kLaneFold.data()) +
                 (sizeof kLaneFold + pos - end));
}

// x holds every byte before pos, each lane already carried to the last whole block (the one that
// ends at `end`). Every whole block from pos on is carried there as well, each in one fold of its
// own, so that none waits for another: the widest registers first, each narrower one at most once,
// the lanes of a register added together as it is narrowed. Then the tail and the reduction.
template <class V>
LOMVIK_FOLD_INLINE std::uint16_t fold_blocks(typename V::Reg x, const std::uint8_t* data,
                                             std::size_t pos, std::size_t end, std::size_t length) {
  for (; end - pos >= V::kBytes; pos += V::kBytes) {
    x = V::fold(V::load(data + pos), x, lane_constants<V>(pos, end));
  }
  if constexpr (V::kBytes == 16) {
    if (length > end) x = V::tail_fold(x, data + length, length - end);
    return V::reduce(x);
  } else {
    using H = typename V::Half;
    return fold_blocks<H>(H::add(V::lower(x), V::upper(x)), data, pos, end, length);
  }
}

// Data read from the second-level cache or further arrives more slowly than a round of the widest
// kernel folds it (measured on a Xeon with AVX-512: loads alone then reach about 27 bytes a cycle,
// from the first-level cache 45), so the main loop asks for it this many bytes ahead: 2048 took
// avx512 at 64 KiB and 1 MiB from about 0.65 to 0.8 or 0.9 of what its multiplies allow; 1024 and
// 4096 measured less.
inline constexpr std::size_t kPrefetchAhead = 2048;

// One round of the main loop: four registers of V carried across four registers' width, each
// taking in the next block.
template <class V>
LOMVIK_FOLD_INLINE void fold_round(typename V::Reg& a0, typename V::Reg& a1, typename V::Reg& a2,
                                   typename V::Reg& a3, const std::uint8_t* round,
                                   typename V::Reg k4) {
  constexpr std::size_t width = V::kBytes;
  a0 = V::fold(a0, V::load(round), k4);
  a1 = V::fold(a1, V::load(round + width), k4);
  a2 = V::fold(a2, V::load(round + 2 * width), k4);
  a3 = V::fold(a3, V::load(round + 3 * width), k4);
}

// 64 bytes or more. From four registers of V on, four accumulators of V take 4 * V::kBytes bytes
// a round; once fewer bytes are left, every register held and every whole block left is carried
// to the last whole block in one fold of its own (fold_blocks), not halved step by step, so that
// what follows the loop is a few folds deep, whatever the length. Shorter inputs go straight to
// fold_blocks; one too short for a register of V takes the next narrower register.
template <class V>
LOMVIK_FOLD_INLINE std::uint16_t fold_long(std::uint16_t crc, const std::uint8_t* data,
                                           std::size_t length) {
  constexpr std::size_t width = V::kBytes;
  static_assert(width / 2 - 2 <= fold_constants::kLaneFoldLast, "too few lane constants");
  if constexpr (width > 16) {
    if (length < width) return fold_long<typename V::Half>(crc, data, length);
  }
  const std::size_t end = length & ~std::size_t{15};
  if (length < 4 * width) {
    const auto x = V::fold(V::load_first(data, crc), V::zero(), lane_constants<V>(0, end));
    return fold_blocks<V>(x, data, width, end, length);
  }

  auto a0 = V::load_first(data, crc);
  auto a1 = V::load(data + width);
  auto a2 = V::load(data + 2 * width);
  auto a3 = V::load(data + 3 * width);
  std::size_t pos = 4 * width;
  const auto k4 = V::constant(fold_constant<4 * width>());
  // While kPrefetchAhead bytes or more are left after a round, the round asks for the data that
  // far ahead.
  for (; length - pos >= 4 * width + kPrefetchAhead; pos += 4 * width) {
    for (std::size_t line = 0; line < 4 * width; line += 64) {
      LOMVIK_FOLD_PREFETCH(data + pos + kPrefetchAhead + line);
    }
    fold_round<V>(a0, a1, a2, a3, data + pos, k4);
  }
  for (; length - pos >= 4 * width; pos += 4 * width) fold_round<V>(a0, a1, a2, a3, data + pos, k4);
  const auto x01 = V::fold(a0, V::fold(a1, V::zero(), lane_constants<V>(pos - 3 * width, end)),
                           lane_constants<V>(pos - 4 * width, end));
  const auto x23 = V::fold(a2, V::fold(a3, V::zero(), lane_constants<V>(pos - width, end)),
                           lane_constants<V>(pos - 2 * width, end));
  return fold_blocks<V>(V::add(x01, x23), data, pos, end, length);
}

// 16 to 63 bytes on 16-byte registers: the first block, up to two more, then the tail. Written
// without a loop, so that a 16-byte input runs straight through.
template <class X>
LOMVIK_FOLD_INLINE std::uint16_t fold_short(std::uint16_t crc, const std::uint8_t* data,
                                            std::size_t length) {
  const auto k = X::constant(fold_constant<16>());
  auto acc = X::load_first(data, crc);
  std::size_t pos = 16;
  if (length >= 32) {
    acc = X::fold(acc, X::load(data + 16), k);
    pos = 32;
    if (length >= 48) {
      acc = X::fold(acc, X::load(data + 32), k);
      pos = 48;
    }
  }
  if (length > pos) acc = X::tail_fold(acc, data + length, length - pos);
  return X::reduce(acc);
}

// The 16-byte register type under V.
template <class V, bool = V::kBytes == 16>
struct Narrowest {
  using type = typename Narrowest<typename V::Half>::type;
};
template <class V>
struct Narrowest<V, true> {
  using type = V;
};

// The whole CRC with registers of V: under 16 bytes the tables (crc_short), under 128 bytes the
// 16-byte registers (narrowing wider ones costs more than it saves there), longer inputs the
// widest registers they fill. The lengths are tested from the shortest up, so that a short input
// meets few tests and jumps before its work: where many short inputs are checksummed one by one
// (packets), they are a good part of the cost of a call.
template <class V>
LOMVIK_FOLD_INLINE std::uint16_t fold_crc(std::uint16_t crc, const std::uint8_t* data,
                                          std::size_t length) {
  using X = typename Narrowest<V>::type;
  if (length < 64) {
    if (length < kShortInput) return crc_short(crc, data, length);
    return fold_short<X>(crc, data, length);
  }
  if (length < 128) return fold_long<X>(crc, data, length);
  return fold_long<V>(crc, data, length);
}

}  // namespace

}  // namespace lomvik::internal
