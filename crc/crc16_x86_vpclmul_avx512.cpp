// Built with -mavx512f -mavx512bw -mavx512vl -mvpclmulqdq (and the 128- and 256-bit kernels'
// flags); called only when the CPU has them and the operating system saves the 512-bit registers.
#include "crc/crc16_x86_fold.h"

namespace lomvik::internal {

// Eight 512-bit accumulators (four pairs), 512 bytes a round: on Intel a 512-bit carry-less
// multiply and the exclusive-or after it take longer than the four multiplies of a four-accumulator
// round, so four left the multiplier idle part of each round (measured on a Xeon with AVX-512,
// bench/crc_benchmark.cpp). On AMD Zen 5, where the multiplies, not their latency, set the pace,
// eight measured no faster than four when last compared. Inputs under 128 bytes fold 128-bit
// registers.
std::uint16_t crc_vpclmul_avx512(std::uint16_t crc, const std::uint8_t* data, std::size_t length) {
  return fold_crc<Z512Pair>(crc, data, length);
}

std::uint16_t crc_vpclmul_avx512_swapped(std::uint16_t crc, const std::uint8_t* data,
                                         std::size_t length) noexcept {
  return byte_swap(fold_crc<Z512Pair>(byte_swap(crc), data, length));
}

}  // namespace lomvik::internal
