// The x86-64 register types of the folding (crc16_fold.h): 128-bit registers, pairs of them, and
// the 256- and 512-bit registers where the including file is built for them. Include only from a
// kernel file: what this defines depends on that file's flags (SSE4.1 and PCLMULQDQ at least).
#pragma once

// GCC 12's AVX-512 headers start several intrinsics from a deliberately undefined register and
// then warn about it (-Wuninitialized, -Wmaybe-uninitialized) wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#include "crc/crc16_fold.h"

namespace lomvik::internal {

namespace {

// Both products and the new data: one three-way exclusive-or (truth table 0x96) where AVX-512VL
// has it.
LOMVIK_FOLD_INLINE __m128i fold_lanes(__m128i acc, __m128i data, __m128i k) {
  const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
#if defined(__AVX512VL__)
  return _mm_ternarylogic_epi64(lo, hi, data, 0x96);
#else
  return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
#endif
}

struct X128 {
  using Reg = __m128i;
  static constexpr std::size_t kBytes = 16;

  static LOMVIK_FOLD_INLINE Reg load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static LOMVIK_FOLD_INLINE Reg constant(const std::uint64_t (&k)[2]) {
    return _mm_set_epi64x(static_cast<long long>(k[1]), static_cast<long long>(k[0]));
  }
  static LOMVIK_FOLD_INLINE Reg fold(Reg acc, Reg data, Reg k) { return fold_lanes(acc, data, k); }
  static LOMVIK_FOLD_INLINE Reg load_first(const std::uint8_t* p, std::uint16_t crc) {
    return _mm_xor_si128(load(p), _mm_cvtsi32_si128(crc));
  }
  static LOMVIK_FOLD_INLINE Reg zero() { return _mm_setzero_si128(); }
  static LOMVIK_FOLD_INLINE Reg add(Reg a, Reg b) { return _mm_xor_si128(a, b); }

  // The last 1 to 15 bytes: A * x^(8r) + B becomes C1 * x^128 + C2, folded once. The last 16
  // bytes of the input are loaded again (overlapping, never past the end) and blended in.
  static LOMVIK_FOLD_INLINE Reg tail_fold(Reg acc, const std::uint8_t* end, std::size_t r) {
    using fold_constants::kShiftTable;
    const __m128i last16 = load(end - 16);
    const __m128i shift_down = load(kShiftTable + 16 + r);  // acc >> 8r
    const __m128i shift_up = load(kShiftTable + r);         // acc << 8(16 - r)
    const __m128i low = _mm_shuffle_epi8(acc, shift_down);
    const __m128i high = _mm_shuffle_epi8(acc, shift_up);
    // Where shift_up selects zero, keep the shifted accumulator; elsewhere take the new bytes.
    const __m128i blended = _mm_blendv_epi8(last16, low, shift_up);
    return fold(high, blended, constant(fold_constants::kFold128));
  }

  // 128 bits to the 16-bit reflected CRC.
  static LOMVIK_FOLD_INLINE std::uint16_t reduce(Reg x) {
    const __m128i k128 = constant(fold_constants::kFold128);
    const __m128i barrett = constant(fold_constants::kBarrett);
    x = _mm_xor_si128(_mm_clmulepi64_si128(x, k128, 0x10), _mm_srli_si128(x, 8));
    const __m128i t = _mm_clmulepi64_si128(x, barrett, 0x00);
    x = _mm_xor_si128(x, _mm_clmulepi64_si128(t, barrett, 0x10));
    return static_cast<std::uint16_t>(_mm_extract_epi16(x, 4));
  }
};

// Two 128-bit registers as one 32-byte register: four of them are the 128-bit kernel's eight
// accumulators.
struct X128Pair {
  struct Reg {
    __m128i lo, hi;
  };
  using Half = X128;
  static constexpr std::size_t kBytes = 32;

  static LOMVIK_FOLD_INLINE Reg load(const std::uint8_t* p) {
    return {X128::load(p), X128::load(p + 16)};
  }
  static LOMVIK_FOLD_INLINE Reg constant(const std::uint64_t (&k)[2]) {
    const __m128i lanes = X128::constant(k);
    return {lanes, lanes};
  }
  static LOMVIK_FOLD_INLINE Reg fold(Reg acc, Reg data, Reg k) {
    return {fold_lanes(acc.lo, data.lo, k.lo), fold_lanes(acc.hi, data.hi, k.hi)};
  }
  static LOMVIK_FOLD_INLINE Reg load_first(const std::uint8_t* p, std::uint16_t crc) {
    return {X128::load_first(p, crc), X128::load(p + 16)};
  }
  static LOMVIK_FOLD_INLINE Reg zero() { return {X128::zero(), X128::zero()}; }
  static LOMVIK_FOLD_INLINE Reg add(Reg a, Reg b) {
    return {X128::add(a.lo, b.lo), X128::add(a.hi, b.hi)};
  }
  static LOMVIK_FOLD_INLINE __m128i lower(Reg r) { return r.lo; }
  static LOMVIK_FOLD_INLINE __m128i upper(Reg r) { return r.hi; }
};

#if defined(__AVX2__) && defined(__VPCLMULQDQ__)
struct Y256 {
  using Reg = __m256i;
  using Half = X128;
  static constexpr std::size_t kBytes = 32;

  static LOMVIK_FOLD_INLINE Reg load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static LOMVIK_FOLD_INLINE Reg constant(const std::uint64_t (&k)[2]) {
    return _mm256_broadcastsi128_si256(X128::constant(k));
  }
  static LOMVIK_FOLD_INLINE Reg fold(Reg acc, Reg data, Reg k) {
    const __m256i lo = _mm256_clmulepi64_epi128(acc, k, 0x00);
    const __m256i hi = _mm256_clmulepi64_epi128(acc, k, 0x11);
#if defined(__AVX512VL__)
    return _mm256_ternarylogic_epi64(lo, hi, data, 0x96);
#else
    return _mm256_xor_si256(_mm256_xor_si256(lo, hi), data);
#endif
  }
  static LOMVIK_FOLD_INLINE Reg load_first(const std::uint8_t* p, std::uint16_t crc) {
    return _mm256_xor_si256(load(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(crc)));
  }
  static LOMVIK_FOLD_INLINE Reg zero() { return _mm256_setzero_si256(); }
  static LOMVIK_FOLD_INLINE Reg add(Reg a, Reg b) { return _mm256_xor_si256(a, b); }
  static LOMVIK_FOLD_INLINE __m128i lower(Reg r) { return _mm256_castsi256_si128(r); }
  static LOMVIK_FOLD_INLINE __m128i upper(Reg r) { return _mm256_extracti128_si256(r, 1); }
};
#endif  // AVX2 and VPCLMULQDQ

#if defined(__AVX512F__) && defined(__AVX512VL__) && defined(__VPCLMULQDQ__)
struct Z512 {
  using Reg = __m512i;
  using Half = Y256;
  static constexpr std::size_t kBytes = 64;

  static LOMVIK_FOLD_INLINE Reg load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
  static LOMVIK_FOLD_INLINE Reg constant(const std::uint64_t (&k)[2]) {
    return _mm512_broadcast_i32x4(X128::constant(k));
  }
  static LOMVIK_FOLD_INLINE Reg fold(Reg acc, Reg data, Reg k) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00),
                                     _mm512_clmulepi64_epi128(acc, k, 0x11), data, 0x96);
  }
  static LOMVIK_FOLD_INLINE Reg load_first(const std::uint8_t* p, std::uint16_t crc) {
    return _mm512_xor_si512(load(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(crc)));
  }
  static LOMVIK_FOLD_INLINE Reg zero() { return _mm512_setzero_si512(); }
  static LOMVIK_FOLD_INLINE Reg add(Reg a, Reg b) { return _mm512_xor_si512(a, b); }
  static LOMVIK_FOLD_INLINE __m256i lower(Reg r) { return _mm512_castsi512_si256(r); }
  static LOMVIK_FOLD_INLINE __m256i upper(Reg r) { return _mm512_extracti64x4_epi64(r, 1); }
};
#endif  // AVX-512 and VPCLMULQDQ

}  // namespace

}  // namespace lomvik::internal
