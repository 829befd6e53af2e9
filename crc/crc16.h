// The CRC's table and its one-byte step, beside the public calls (<lomvik/crc/crc16.h>): the
// reflected CRC-16 with polynomial 0xD415 (normal 0xA82B), initial value 0 and no final
// exclusive-or, kept and reported with its two bytes exchanged.
#pragma once

#include <lomvik/crc/crc16.h>

#include <array>
#include <cstdint>

namespace lomvik {

constexpr CrcValue byte_swap(CrcValue value) noexcept {
  return static_cast<CrcValue>((value << 8) | (value >> 8));
}

// Entry i: start at i, eight times shift right by one and exclusive-or 0xD415 when a 1 fell out,
// then exchange the two bytes.
constexpr std::array<CrcValue, 256> make_crc_table() noexcept {
  std::array<CrcValue, 256> table{};
  for (unsigned index = 0; index < 256; ++index) {
    unsigned value = index;
    for (int bit = 0; bit < 8; ++bit) {
      value = (value & 1U) != 0 ? (value >> 1) ^ 0xD415U : value >> 1;
    }
    table[index] = byte_swap(static_cast<CrcValue>(value));
  }
  return table;
}

inline constexpr std::array<CrcValue, 256> crc_table = make_crc_table();

// One step: folds one byte into the CRC.
constexpr CrcValue crc_update(CrcValue crc, std::uint8_t byte) noexcept {
  return static_cast<CrcValue>(crc_table[(crc >> 8) ^ byte] ^ (crc << 8));
}

}  // namespace lomvik
