// How the tool writes and reads the fields of an inf file, beside its public layout
// (<lomvik/inf/inf_layout.h>).
#pragma once

#include <lomvik/crc/crc16.h>
#include <lomvik/inf/inf_layout.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lomvik {

// The fields of a stamp: the unsealed seal and the data CRC, and for a new inf file its tail too.
inline std::string stamped_fields(CrcValue data_crc) {
  return std::string(kUnsealed) + format_crc(data_crc);
}
inline std::string new_inf_text(CrcValue data_crc) {
  return stamped_fields(data_crc) + std::string(kNewInfTail);
}

// A field's four lowercase hexadecimal digits, as the tool writes them; anything else is not a
// CRC.
constexpr std::optional<CrcValue> parse_crc_field(
    std::span<const std::uint8_t, kCrcFieldLength> text) {
  unsigned value = 0;
  for (const std::uint8_t c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return static_cast<CrcValue>(value);
}

}  // namespace lomvik
