// Carry-less multiply folding, written once for every register width. Each kernel file includes
// this after the header of its own register types and instantiates fold_crc with them; built with
// that file's flags, the whole kernel, its short-input paths included, uses one instruction set.
//
// A register type V (crc16_x86_fold.h, crc16_arm_pmull.cpp) holds kBytes = 16 << n bytes, n
// 128-bit lanes, in a Reg, and gives
//   load(p), constant(k) (the pair k in every lane), fold(acc, data, k) (each lane of acc carried
//   across the constant's distance, plus data), load_first(p, crc) (load with the CRC added);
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
#else
#define LOMVIK_FOLD_INLINE inline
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
}

// acc holds the input up to pos; folds the rest in and reduces. A register wider than 16 bytes is
// halved (its lower half carried across the upper), taking in one more block of the half width
// when that much is left, until 16 bytes remain; then whole 16-byte blocks, then the tail.
template <class V>
LOMVIK_FOLD_INLINE std::uint16_t finish(typename V::Reg acc, const std::uint8_t* data,
                                        std::size_t pos, std::size_t length) {
  if constexpr (V::kBytes == 16) {
    const auto k = V::constant(fold_constant<16>());
    for (; length - pos >= 16; pos += 16) acc = V::fold(acc, V::load(data + pos), k);
    if (length > pos) acc = V::tail_fold(acc, data + length, length - pos);
    return V::reduce(acc);
  } else {
    using H = typename V::Half;
    const auto k = H::constant(fold_constant<H::kBytes>());
    auto half = H::fold(V::lower(acc), V::upper(acc), k);
    if (length - pos >= H::kBytes) {
      half = H::fold(half, H::load(data + pos), k);
      pos += H::kBytes;
    }
    return finish<H>(half, data, pos, length);
  }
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

// 64 bytes or more: four accumulators of V, 4 * V::kBytes bytes a round; an input too short for a
// round takes the next narrower register.
template <class V>
LOMVIK_FOLD_INLINE std::uint16_t fold_rounds(std::uint16_t crc, const std::uint8_t* data,
                                             std::size_t length) {
  constexpr std::size_t width = V::kBytes;
  if constexpr (width > 16) {
    if (length < 4 * width) return fold_rounds<typename V::Half>(crc, data, length);
  }

  auto a0 = V::load_first(data, crc);
  auto a1 = V::load(data + width);
  auto a2 = V::load(data + 2 * width);
  auto a3 = V::load(data + 3 * width);
  std::size_t pos = 4 * width;
  const auto k4 = V::constant(fold_constant<4 * width>());
  for (; length - pos >= 4 * width; pos += 4 * width) {
    a0 = V::fold(a0, V::load(data + pos), k4);
    a1 = V::fold(a1, V::load(data + pos + width), k4);
    a2 = V::fold(a2, V::load(data + pos + 2 * width), k4);
    a3 = V::fold(a3, V::load(data + pos + 3 * width), k4);
  }

  // Four accumulators to two, then one, taking in one more block after each when that much is
  // left.
  const auto k2 = V::constant(fold_constant<2 * width>());
  a0 = V::fold(a0, a2, k2);
  a1 = V::fold(a1, a3, k2);
  if (length - pos >= 2 * width) {
    a0 = V::fold(a0, V::load(data + pos), k2);
    a1 = V::fold(a1, V::load(data + pos + width), k2);
    pos += 2 * width;
  }
  const auto k1 = V::constant(fold_constant<width>());
  a0 = V::fold(a0, a1, k1);
  if (length - pos >= width) {
    a0 = V::fold(a0, V::load(data + pos), k1);
    pos += width;
  }
  return finish<V>(a0, data, pos, length);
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

// The whole CRC with registers of V: under 16 bytes the tables (crc_short), under 64 bytes (too
// short for four accumulators of any width) and again under 128 the 16-byte registers, longer
// inputs the widest registers they fill. The lengths are tested from the shortest up, so that a
// short input meets few tests and jumps before its work: where many short inputs are checksummed
// one by one (packets), they are a good part of the cost of a call.
template <class V>
LOMVIK_FOLD_INLINE std::uint16_t fold_crc(std::uint16_t crc, const std::uint8_t* data,
                                          std::size_t length) {
  using X = typename Narrowest<V>::type;
  if (length < 64) {
    if (length < kShortInput) return crc_short(crc, data, length);
    return fold_short<X>(crc, data, length);
  }
  if (length < 128) return fold_rounds<X>(crc, data, length);
  return fold_rounds<V>(crc, data, length);
}

}  // namespace

}  // namespace lomvik::internal
