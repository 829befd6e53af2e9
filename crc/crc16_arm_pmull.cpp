// Built with the crypto extension enabled (-march=armv8-a+crypto); called only when the CPU
// reports PMULL at run time. The folding is that of the x86-64 kernels (crc16_fold.h), with PMULL
// and PMULL2 for the two halves of a 128-bit lane; TBL gives zero for index 0xFF.
#include <arm_neon.h>

#include "crc/crc16_fold.h"

namespace lomvik::internal {

namespace {

// Carry-less product of the low 64-bit lanes of a and b, as a 128-bit result (PMULL).
LOMVIK_FOLD_INLINE uint64x2_t clmul_lo(uint64x2_t a, uint64x2_t b) {
  return vreinterpretq_u64_p128(vmull_p64(static_cast<poly64_t>(vgetq_lane_u64(a, 0)),
                                          static_cast<poly64_t>(vgetq_lane_u64(b, 0))));
}

// The same for the high 64-bit lanes (PMULL2), without moving them down first.
LOMVIK_FOLD_INLINE uint64x2_t clmul_hi(uint64x2_t a, uint64x2_t b) {
  return vreinterpretq_u64_p128(vmull_high_p64(vreinterpretq_p64_u64(a), vreinterpretq_p64_u64(b)));
}

// One 128-bit register as fold_crc's register type; with kBytes 16 it is the narrowest type, so it
// also supplies tail_fold and reduce.
struct Q128 {
  using Reg = uint64x2_t;
  static constexpr std::size_t kBytes = 16;

  static LOMVIK_FOLD_INLINE Reg load(const std::uint8_t* p) {
    return vreinterpretq_u64_u8(vld1q_u8(p));
  }
  static LOMVIK_FOLD_INLINE Reg constant(const std::uint64_t (&k)[2]) { return vld1q_u64(k); }
  // acc.lo times K.lo, exclusive-or acc.hi times K.hi, exclusive-or data: acc carried across K's
  // distance plus the next block.
  static LOMVIK_FOLD_INLINE Reg fold(Reg acc, Reg data, Reg k) {
    return veorq_u64(veorq_u64(clmul_lo(acc, k), clmul_hi(acc, k)), data);
  }
  static LOMVIK_FOLD_INLINE Reg load_first(const std::uint8_t* p, std::uint16_t crc) {
    // The CRC goes into the low 16 bits of the first lane, the first two bytes loaded, added by
    // exclusive-or.
    return veorq_u64(load(p), vcombine_u64(vcreate_u64(crc), vdup_n_u64(0)));
  }
  static LOMVIK_FOLD_INLINE Reg zero() { return vdupq_n_u64(0); }
  static LOMVIK_FOLD_INLINE Reg add(Reg a, Reg b) { return veorq_u64(a, b); }

  // r is 1 to 15 bytes past the last whole block. With r = 3, low is acc moved down three bytes,
  // high holds acc's first three bytes in its top three, and blended puts the last three input
  // bytes into low's top three; high is then folded across 128 bits onto blended. Reading end - 16
  // stays inside the input, which is at least 16 bytes long here.
  static LOMVIK_FOLD_INLINE Reg tail_fold(Reg acc, const std::uint8_t* end, std::size_t r) {
    using fold_constants::kShiftTable;
    const uint8x16_t last16 = vld1q_u8(end - 16);
    const uint8x16_t shift_down = vld1q_u8(kShiftTable + 16 + r);
    const uint8x16_t shift_up = vld1q_u8(kShiftTable + r);
    const uint8x16_t bytes = vreinterpretq_u8_u64(acc);
    const uint8x16_t low = vqtbl1q_u8(bytes, shift_down);
    const uint8x16_t high = vqtbl1q_u8(bytes, shift_up);
    // True exactly where shift_up holds a real index, the top r bytes; there the new input bytes
    // replace low's zeros.
    const uint8x16_t new_bytes = vcltq_u8(shift_up, vdupq_n_u8(16));
    const uint8x16_t blended = vbslq_u8(new_bytes, last16, low);
    return fold(vreinterpretq_u64_u8(high), vreinterpretq_u64_u8(blended),
                constant(fold_constants::kFold128));
  }

  // The high 64 bits are folded onto the low ones with kFold128's second constant, then a Barrett
  // step with kBarrett leaves the CRC in 16-bit element 4 (bits 64 to 79).
  static LOMVIK_FOLD_INLINE std::uint16_t reduce(Reg x) {
    const uint64x2_t k128 = constant(fold_constants::kFold128);
    const uint64x2_t barrett = constant(fold_constants::kBarrett);
    const uint64x2_t upper = vcombine_u64(vget_high_u64(x), vdup_n_u64(0));
    x = veorq_u64(clmul_lo(x, vdupq_laneq_u64(k128, 1)), upper);
    const uint64x2_t t = clmul_lo(x, barrett);
    x = veorq_u64(x, clmul_lo(t, vdupq_laneq_u64(barrett, 1)));
    return vgetq_lane_u16(vreinterpretq_u16_u64(x), 4);
  }
};

// Two 128-bit registers as one: four of them are eight accumulators, 128 bytes a round.
struct Q128Pair {
  struct Reg {
    uint64x2_t lo, hi;
  };
  using Half = Q128;
  static constexpr std::size_t kBytes = 32;

  static LOMVIK_FOLD_INLINE Reg load(const std::uint8_t* p) {
    return {Q128::load(p), Q128::load(p + 16)};
  }
  static LOMVIK_FOLD_INLINE Reg constant(const std::uint64_t (&k)[2]) {
    const uint64x2_t lanes = Q128::constant(k);
    return {lanes, lanes};
  }
  static LOMVIK_FOLD_INLINE Reg fold(Reg acc, Reg data, Reg k) {
    return {Q128::fold(acc.lo, data.lo, k.lo), Q128::fold(acc.hi, data.hi, k.hi)};
  }
  // Only the low register takes the CRC, since it holds the first 16 bytes.
  static LOMVIK_FOLD_INLINE Reg load_first(const std::uint8_t* p, std::uint16_t crc) {
    return {Q128::load_first(p, crc), Q128::load(p + 16)};
  }
  static LOMVIK_FOLD_INLINE Reg zero() { return {Q128::zero(), Q128::zero()}; }
  static LOMVIK_FOLD_INLINE Reg add(Reg a, Reg b) {
    return {Q128::add(a.lo, b.lo), Q128::add(a.hi, b.hi)};
  }
  // fold_blocks adds these two halves together when it narrows to Q128.
  static LOMVIK_FOLD_INLINE uint64x2_t lower(Reg r) { return r.lo; }
  static LOMVIK_FOLD_INLINE uint64x2_t upper(Reg r) { return r.hi; }
};

}  // namespace

std::uint16_t crc_pmull(std::uint16_t crc, const std::uint8_t* data, std::size_t length) {
  return fold_crc<Q128Pair>(crc, data, length);
}

// Takes and returns the CRC in its kept, byte-exchanged form, exchanging the bytes on the way in
// and out of the fold.
std::uint16_t crc_pmull_swapped(std::uint16_t crc, const std::uint8_t* data,
                                std::size_t length) noexcept {
  return byte_swap(fold_crc<Q128Pair>(byte_swap(crc), data, length));
}

}  // namespace lomvik::internal
