// Built with -mavx512f -mavx512bw -mavx512vl -mvpclmulqdq (and the 128- and 256-bit kernels'
// flags); called only when the CPU has them and the operating system saves the 512-bit registers.
#include "crc/crc16_x86_fold.h"

namespace lomvik::internal {

// Four 512-bit accumulators, 256 bytes a round; inputs under 128 bytes fold 128-bit registers.
// Eight (pairs of registers, 512 bytes a round) measured no faster on a Xeon with AVX-512, whose
// 512-bit carry-less multiply takes 3 cycles, and slower for independent calls of 256 bytes; nor
// on AMD Zen 5, where the multiplies, not their latency, set the pace.
std::uint16_t crc_vpclmul_avx512(std::uint16_t crc, const std::uint8_t* data, std::size_t length) {
  return fold_crc<Z512>(crc, data, length);
}

std::uint16_t crc_vpclmul_avx512_swapped(std::uint16_t crc, const std::uint8_t* data,
                                         std::size_t length) noexcept {
  return byte_swap(fold_crc<Z512>(byte_swap(crc), data, length));
}

}  // namespace lomvik::internal
