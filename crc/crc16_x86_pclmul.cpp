// Built with -msse4.1 -mpclmul; called only when the CPU has both.
#include "crc/crc16_x86_fold.h"

namespace lomvik::internal {

// Eight 128-bit accumulators (four pairs), 128 bytes a round; shorter inputs fold four.
std::uint16_t crc_pclmul(std::uint16_t crc, const std::uint8_t* data, std::size_t length) {
  return fold_crc<X128Pair>(crc, data, length);
}

std::uint16_t crc_pclmul_swapped(std::uint16_t crc, const std::uint8_t* data,
                                 std::size_t length) noexcept {
  return byte_swap(fold_crc<X128Pair>(byte_swap(crc), data, length));
}

}  // namespace lomvik::internal
