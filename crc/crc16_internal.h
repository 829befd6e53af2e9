// The CRC kernels, for the dispatcher, the tests and the benchmarks.
//
// Kernels work on the ordinary reflected register: the tool's value with its two bytes exchanged
// (byte_swap). Every kernel gives the same result for every input; they differ only in speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace lomvik::internal {

using CrcKernelFn = std::uint16_t (*)(std::uint16_t reflected_crc, const std::uint8_t* data,
                                      std::size_t length);
// A kernel's twin entry for crc_extend: the same work on the tool's value (the reflected register
// with its two bytes exchanged) and noexcept, so that crc_extend ends in a jump to it, not a call
// and a return, which is a good part of the cost of a call on a short input.
using CrcSwappedFn = std::uint16_t (*)(std::uint16_t crc, const std::uint8_t* data,
                                       std::size_t length) noexcept;

struct CrcKernel {
  std::string_view name;
  CrcKernelFn extend;
  bool (*usable)();  // true when this CPU (and its operating system) can run the kernel
};

// Every kernel built into this program, fastest first; the last is "portable".
std::span<const CrcKernel> crc_kernels();

// The kernel named forced_name if kernels has it and it is usable; otherwise (an unknown or
// unusable name, or none) the first usable one; the last one if none is. kernels is not empty.
const CrcKernel& choose_kernel(const char* forced_name, std::span<const CrcKernel> kernels);

// The kernel crc_extend uses: choose_kernel of LOMVIK_CRC_KERNEL and crc_kernels(), chosen once.
const CrcKernel& selected_kernel();

// Inputs shorter than this fill no kernel's register (128 bits): crc_short takes them.
inline constexpr std::size_t kShortInput = 16;

// Byte at a time through the reflected table: the reference.
std::uint16_t crc_bytewise(std::uint16_t crc, const std::uint8_t* data, std::size_t length);
// Fewer than 16 bytes, each through its own slicing table, the look-ups independent of each other:
// every kernel's way with inputs too short for its registers; and its twin for crc_extend.
std::uint16_t crc_short(std::uint16_t crc, const std::uint8_t* data, std::size_t length);
std::uint16_t crc_short_swapped(std::uint16_t crc, const std::uint8_t* data,
                                std::size_t length) noexcept;

// Every kernel built in, from cmake/crc_kernels.cmake (crc16_kernels.inc is generated from it): its
// entry; the entry's twin for crc_extend (CrcSwappedFn), named as the entry with _swapped added and
// defined beside it in the kernel's file; and its probe, true when this CPU (and its operating
// system) can run it. The portable kernel (slicing-by-16) runs on any CPU; the others fold with
// carry-less multiplies.
#define LOMVIK_CRC_KERNEL(name, extend, usable)                                          \
  std::uint16_t extend(std::uint16_t crc, const std::uint8_t* data, std::size_t length); \
  std::uint16_t extend##_swapped(std::uint16_t crc, const std::uint8_t* data,            \
                                 std::size_t length) noexcept;                           \
  bool usable();
#include "crc/crc16_kernels.inc"
#undef LOMVIK_CRC_KERNEL

}  // namespace lomvik::internal
