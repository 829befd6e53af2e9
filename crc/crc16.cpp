#include "crc/crc16.h"

#include <atomic>
#include <cstdlib>

#include "crc/crc16_internal.h"

namespace lomvik {

namespace internal {

namespace {

constexpr CrcKernel kKernels[] = {
#define LOMVIK_CRC_KERNEL(name, extend, usable) {#name, extend, usable},
#include "crc/crc16_kernels.inc"
#undef LOMVIK_CRC_KERNEL
};

// kSwapped[i]: the twin of kKernels[i].extend.
constexpr CrcSwappedFn kSwapped[] = {
#define LOMVIK_CRC_KERNEL(name, extend, usable) extend##_swapped,
#include "crc/crc16_kernels.inc"
#undef LOMVIK_CRC_KERNEL
};

}  // namespace

std::span<const CrcKernel> crc_kernels() { return kKernels; }

const CrcKernel& choose_kernel(const char* forced_name, std::span<const CrcKernel> kernels) {
  if (forced_name != nullptr) {
    for (const CrcKernel& kernel : kernels) {
      if (kernel.name == forced_name && kernel.usable()) return kernel;
    }
  }
  for (const CrcKernel& kernel : kernels) {
    if (kernel.usable()) return kernel;
  }
  return kernels.back();
}

const CrcKernel& selected_kernel() {
  static const CrcKernel& kernel = choose_kernel(std::getenv("LOMVIK_CRC_KERNEL"), kKernels);
  return kernel;
}

namespace {

// crc_extend jumps through kExtend: at first choose_and_extend, which chooses the kernel and puts
// its twin entry there, so that later calls cost one load and one jump (a relaxed load is a plain
// load). Threads that choose at once all store the same entry.
std::uint16_t choose_and_extend(std::uint16_t crc, const std::uint8_t* data,
                                std::size_t length) noexcept;
std::atomic<CrcSwappedFn> kExtend{choose_and_extend};

std::uint16_t choose_and_extend(std::uint16_t crc, const std::uint8_t* data,
                                std::size_t length) noexcept {
  const CrcSwappedFn extend = kSwapped[&selected_kernel() - kKernels];
  kExtend.store(extend, std::memory_order_relaxed);
  return extend(crc, data, length);
}

}  // namespace

}  // namespace internal

namespace {

// Polynomials modulo G in the reflected form: bit 15 is the coefficient of x^0.
constexpr std::uint16_t kReflectedPoly = 0xD415;
constexpr std::uint16_t kOne = 0x8000;

constexpr std::uint16_t multiply_mod(std::uint16_t a, std::uint16_t b) noexcept {
  std::uint16_t product = 0;
  for (std::uint16_t term = kOne; term != 0; term >>= 1) {
    if ((a & term) != 0) product ^= b;
    b = (b & 1U) != 0 ? static_cast<std::uint16_t>((b >> 1) ^ kReflectedPoly)
                      : static_cast<std::uint16_t>(b >> 1);
  }
  return product;
}

// kSquares[k] = x^(2^k) mod G, for shifts of up to 2^64 bytes (2^67 bits).
constexpr std::array<std::uint16_t, 67> kSquares = [] {
  std::array<std::uint16_t, 67> squares{};
  squares[0] = kOne >> 1;  // x^1
  for (std::size_t k = 1; k < squares.size(); ++k) {
    squares[k] = multiply_mod(squares[k - 1], squares[k - 1]);
  }
  return squares;
}();

}  // namespace

CrcValue crc_combine(CrcValue first, CrcValue second, std::uint64_t second_length) noexcept {
  // With initial value 0 and no final exclusive-or the CRC is linear:
  // crc(A B) = crc(A) * x^(8 |B|) + crc(B)  (mod G).
  std::uint16_t shift = kOne;
  for (std::size_t k = 3; second_length != 0; second_length >>= 1, ++k) {
    if ((second_length & 1U) != 0) shift = multiply_mod(kSquares[k], shift);
  }
  return static_cast<CrcValue>(byte_swap(multiply_mod(shift, byte_swap(first))) ^ second);
}

CrcValue crc_extend(CrcValue crc, std::span<const std::uint8_t> bytes) noexcept {
  // Under 16 bytes no kernel has a register to fill: the tables, without choosing one.
  const internal::CrcSwappedFn extend = bytes.size() < internal::kShortInput
                                            ? internal::crc_short_swapped
                                            : internal::kExtend.load(std::memory_order_relaxed);
  return extend(crc, bytes.data(), bytes.size());
}

std::string format_crc(CrcValue crc) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(4, '0');
  for (int place = 3; place >= 0; --place) {
    text[static_cast<std::size_t>(place)] = kDigits[crc & 0xFU];
    crc = static_cast<CrcValue>(crc >> 4);
  }
  return text;
}

}  // namespace lomvik
