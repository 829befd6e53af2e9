// Built with -mavx2 -mvpclmulqdq (and the 128-bit kernel's flags); called only when the CPU has
// AVX2 and VPCLMULQDQ and the operating system saves the 256-bit registers.
#include "crc/crc16_x86_fold.h"

namespace lomvik::internal {

// Four 256-bit accumulators, 128 bytes a round; shorter inputs fold 128-bit registers.
std::uint16_t crc_vpclmul_avx2(std::uint16_t crc, const std::uint8_t* data, std::size_t length) {
  return fold_crc<Y256>(crc, data, length);
}

std::uint16_t crc_vpclmul_avx2_swapped(std::uint16_t crc, const std::uint8_t* data,
                                       std::size_t length) noexcept {
  return byte_swap(fold_crc<Y256>(byte_swap(crc), data, length));
}

}  // namespace lomvik::internal
