// The inf file's name and layout, in one place: a text file beside the data file, named as the
// data file with ".inf" appended. Bytes 0-3 hold the seal, the CRC of byte 4 to the end, and bytes
// 4-7 the data CRC, each as four lowercase hexadecimal digits; any bytes after that are a free
// tail that is never interpreted (a new inf file has a line feed there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lomvik {

inline constexpr std::string_view kInfSuffix = ".inf";
inline constexpr std::size_t kSealOffset = 0;
inline constexpr std::size_t kDataCrcOffset = 4;
inline constexpr std::size_t kCrcFieldLength = 4;
// The two fields; the seal covers everything from the data CRC on.
inline constexpr std::size_t kInfFieldsLength = 8;
inline constexpr std::size_t kSealedFrom = kDataCrcOffset;
// The seal field between stamping and sealing.
inline constexpr std::string_view kUnsealed = "0000";
inline constexpr std::string_view kNewInfTail = "\n";

// Whether an inf file of that length holds both fields: a shorter one is malformed, whatever its
// bytes.
constexpr bool holds_fields(std::uint64_t length) { return length >= kInfFieldsLength; }

// The data file's name with ".inf" appended.
inline std::string inf_name_for(std::string_view data_name) {
  std::string name(data_name);
  name += kInfSuffix;
  return name;
}

// Whether a file's own name (no folder) is an inf file's: it ends in ".inf" and is longer ("".inf"
// alone is nobody's inf file).
constexpr bool is_inf_name(std::string_view name) {
  return name.size() > kInfSuffix.size() && name.ends_with(kInfSuffix);
}

}  // namespace lomvik
