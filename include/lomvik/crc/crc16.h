// The CRC-16 of Lomvik: the reflected CRC-16 with polynomial 0xD415 (normal 0xA82B), initial value
// 0 and no final exclusive-or, kept and reported with its two bytes exchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace lomvik {

using CrcValue = std::uint16_t;

// Folds a block of bytes into the CRC; crc_extend(crc_extend(c, a), b) equals crc_extend(c, ab).
CrcValue crc_extend(CrcValue crc, std::span<const std::uint8_t> bytes) noexcept;

// The CRC of A followed by B, from the CRC of A, the CRC of B and the length of B.
CrcValue crc_combine(CrcValue first, CrcValue second, std::uint64_t second_length) noexcept;

// Exactly four lowercase hexadecimal digits, zero-padded.
std::string format_crc(CrcValue crc);

}  // namespace lomvik
