// Constants of carry-less multiply folding for the CRC's polynomial, shared by the x86-64 and
// AArch64 kernels.
//
// A 16-byte little-endian load puts the coefficient of x^(127-k) in bit k. Folding an accumulator
// A across D bits and adding the next block B gives A * x^D + B (mod G) as
//   clmul(A.lo, K.lo) ^ clmul(A.hi, K.hi) ^ B,
// with K.lo = reflect64((x^(D+15) mod G) * x^48) and K.hi = reflect64((x^(D-49) mod G) * x^48).
// The x^48 scaling lets every constant fit in 16 bits and lets the final step reuse the 128-bit
// constant. The last 128 bits are reduced to 16 by one more fold and a Barrett reduction.
//
// Modulo G, x has order 254 (G is not primitive): x^-k is x^(254 - k), so a distance of 0 bits
// has constants too, and folding a lane "across 0 bits" leaves a 128-bit value congruent to it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lomvik::internal::fold_constants {

// {K.lo, K.hi} per fold distance in bits.
inline constexpr std::uint64_t kFold128[2] = {0x4c0c, 0x24da};
inline constexpr std::uint64_t kFold256[2] = {0xbe1f, 0x8a74};
inline constexpr std::uint64_t kFold512[2] = {0x458d, 0x229d};
inline constexpr std::uint64_t kFold1024[2] = {0x2bdf, 0x2dae};
inline constexpr std::uint64_t kFold2048[2] = {0x0a62, 0x5133};
inline constexpr std::uint64_t kFold4096[2] = {0x313f, 0x8ca0};
// {floor(x^79 / G) reflected, (G - x^16) * x^47 reflected}
inline constexpr std::uint64_t kBarrett[2] = {0x3cc398ad274e0d37, 0x1a82a};

// Byte shuffle indexes for the tail: the 16 bytes from offset 16 + r move a register's bytes down
// by r places, the 16 bytes from offset r move them up by 16 - r places; 0xFF selects zero.
alignas(16) inline constexpr std::uint8_t kShiftTable[48] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

namespace derive {

// G in the normal form: bit i is the coefficient of x^i.
inline constexpr std::uint32_t kPoly = 0x1A82B;

constexpr std::uint32_t times_x(std::uint32_t a) {
  a <<= 1;
  return (a & 0x10000U) != 0 ? a ^ kPoly : a;
}

// The least n > 0 with x^n = 1 modulo G.
constexpr std::uint32_t order_of_x() {
  std::uint32_t power = times_x(1), n = 1;
  for (; power != 1; ++n) power = times_x(power);
  return n;
}
inline constexpr std::uint32_t kOrder = order_of_x();

// x^e mod G for any e, negative ones included.
constexpr std::uint32_t x_power(long long e) {
  e %= static_cast<long long>(kOrder);
  if (e < 0) e += kOrder;
  std::uint32_t power = 1;
  for (long long i = 0; i < e; ++i) power = times_x(power);
  return power;
}

constexpr std::uint64_t reflect64(std::uint64_t v) {
  std::uint64_t r = 0;
  for (int i = 0; i < 64; ++i) r |= ((v >> i) & 1U) << (63 - i);
  return r;
}

// {K.lo, K.hi} for a fold across `bits` bits (see the top of this file).
constexpr std::array<std::uint64_t, 2> fold_pair(long long bits) {
  return {reflect64(std::uint64_t{x_power(bits + 15)} << 48),
          reflect64(std::uint64_t{x_power(bits - 49)} << 48)};
}

constexpr bool same(const std::array<std::uint64_t, 2>& a, const std::uint64_t (&b)[2]) {
  return a[0] == b[0] && a[1] == b[1];
}
static_assert(kOrder == 254);
static_assert(same(fold_pair(128), kFold128) && same(fold_pair(256), kFold256) &&
              same(fold_pair(512), kFold512) && same(fold_pair(1024), kFold1024) &&
              same(fold_pair(2048), kFold2048) && same(fold_pair(4096), kFold4096));

}  // namespace derive

// Per-lane constants for the closing fold, which carries every 16-byte lane still held, each in
// one step, to the last whole 16-byte block of the input: entry i carries a lane across
// kLaneFoldLast - i lanes (128 bits each), so that a register loaded from entry i carries its
// first lane kLaneFoldLast - i lanes, its second one lane fewer, and so on. Enough for four
// accumulators of up to 64 bytes and a remainder of up to a round less 16 bytes.
inline constexpr std::size_t kLaneFoldLast = 30;
alignas(64) inline constexpr std::array<std::uint64_t, 2 * (kLaneFoldLast + 1)> kLaneFold = [] {
  std::array<std::uint64_t, 2 * (kLaneFoldLast + 1)> table{};
  for (std::size_t i = 0; i <= kLaneFoldLast; ++i) {
    const auto pair = derive::fold_pair(128 * static_cast<long long>(kLaneFoldLast - i));
    table[2 * i] = pair[0];
    table[2 * i + 1] = pair[1];
  }
  return table;
}();

}  // namespace lomvik::internal::fold_constants
