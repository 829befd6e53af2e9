#include <array>
#include <utility>

#include "crc/crc16.h"
#include "crc/crc16_internal.h"

namespace lomvik::internal {

namespace {

// kSlices[k][b]: the reflected CRC of byte b followed by k zero bytes.
constexpr std::array<std::array<std::uint16_t, 256>, 16> make_slices() {
  std::array<std::array<std::uint16_t, 256>, 16> slices{};
  for (unsigned b = 0; b < 256; ++b) slices[0][b] = byte_swap(crc_table[b]);
  for (std::size_t k = 1; k < 16; ++k) {
    for (unsigned b = 0; b < 256; ++b) {
      const std::uint16_t prev = slices[k - 1][b];
      slices[k][b] = static_cast<std::uint16_t>((prev >> 8) ^ slices[0][prev & 0xFFU]);
    }
  }
  return slices;
}

constexpr auto kSlices = make_slices();

// Bytes 2 to 15 of a 16-byte block, each through its own table: a fold expression, so that a
// block's sixteen look-ups stand side by side whether or not the optimiser unrolls loops.
template <std::size_t... j>
inline unsigned slice_block_rest(const std::uint8_t* block, std::index_sequence<j...>) {
  return (0U ^ ... ^ kSlices[13 - j][block[2 + j]]);
}

inline std::uint16_t short_crc(std::uint16_t crc, const std::uint8_t* data, std::size_t length) {
  if (length == 0) return crc;
  // Byte j is carried across the length - 1 - j bytes after it. From two bytes on, the CRC is
  // wholly taken in by the first two; a single byte leaves its upper half shifted down.
  unsigned sum = length == 1 ? crc >> 8 : 0U;
  sum ^= kSlices[length - 1][(data[0] ^ crc) & 0xFFU];
  if (length >= 2) sum ^= kSlices[length - 2][data[1] ^ (crc >> 8)];
  for (std::size_t j = 2; j < length; ++j) sum ^= kSlices[length - 1 - j][data[j]];
  return static_cast<std::uint16_t>(sum);
}

inline std::uint16_t portable_crc(std::uint16_t crc, const std::uint8_t* data, std::size_t length) {
  for (; length >= 16; data += 16, length -= 16) {
    crc = static_cast<std::uint16_t>(kSlices[15][(data[0] ^ crc) & 0xFFU] ^
                                     kSlices[14][data[1] ^ (crc >> 8)] ^
                                     slice_block_rest(data, std::make_index_sequence<14>()));
  }
  return short_crc(crc, data, length);
}

}  // namespace

std::uint16_t crc_bytewise(std::uint16_t crc, const std::uint8_t* data, std::size_t length) {
  const auto& table = kSlices[0];
  for (std::size_t i = 0; i < length; ++i) {
    crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFFU]);
  }
  return crc;
}

std::uint16_t crc_short(std::uint16_t crc, const std::uint8_t* data, std::size_t length) {
  return short_crc(crc, data, length);
}

std::uint16_t crc_short_swapped(std::uint16_t crc, const std::uint8_t* data,
                                std::size_t length) noexcept {
  return byte_swap(short_crc(byte_swap(crc), data, length));
}

std::uint16_t crc_portable(std::uint16_t crc, const std::uint8_t* data, std::size_t length) {
  return portable_crc(crc, data, length);
}

std::uint16_t crc_portable_swapped(std::uint16_t crc, const std::uint8_t* data,
                                   std::size_t length) noexcept {
  return byte_swap(portable_crc(byte_swap(crc), data, length));
}

}  // namespace lomvik::internal
