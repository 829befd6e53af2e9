// Every CRC kernel this CPU can run meets the same expectations; kernels it cannot run are
// skipped. The reference is the byte-at-a-time table update.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crc/crc16.h"
#include "crc/crc16_internal.h"

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace lomvik::internal {
namespace {

// Reference for one kernel call. A kernel's CRC is the byte-swapped form of CrcValue, so the start
// is swapped into CrcValue form, advanced one byte at a time with crc_update, and swapped back,
// giving a value directly comparable with what extend returns.
std::uint16_t reference(std::uint16_t reflected_crc, const std::uint8_t* data, std::size_t length) {
  CrcValue crc = byte_swap(reflected_crc);
  for (std::size_t i = 0; i < length; ++i) crc = crc_update(crc, data[i]);
  return byte_swap(crc);
}

// A fixed seed yields the same bytes on every run, so a failing length or alignment can be
// reproduced. Each byte is the low eight bits of one mt19937 output.
std::vector<std::uint8_t> random_bytes(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(length);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// Parameterised over pointers into crc_kernels(). Every test reaches the kernel only through
// extend.
class CrcKernelTest : public ::testing::TestWithParam<const CrcKernel*> {
 protected:
  void SetUp() override {
    // Skipping here means no test body ever calls a kernel whose usable() is false on this CPU.
    if (!GetParam()->usable()) GTEST_SKIP() << "this CPU cannot run " << GetParam()->name;
  }
  std::uint16_t extend(std::uint16_t crc, const std::uint8_t* data, std::size_t length) const {
    return GetParam()->extend(crc, data, length);
  }
};

std::string repeat(std::string_view text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// Yields the chars 0 to 255 in order. Repeated four times, it makes a 1024-byte input in which
// every byte value appears.
std::string all_byte_values() {
  std::string bytes;
  for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  return bytes;
}

TEST_P(CrcKernelTest, KnownAnswers) {
  const struct {
    std::string bytes;
    CrcValue crc;
  } answers[] = {
      {"", 0x0000},
      {"abc", 0x59D2},
      {"123456789", 0x5B42},
      {"59d2\n", 0xF23E},
      {repeat("123456789", 3), 0x2318},
      {repeat("abc", 100), 0xDAF2},
      {repeat(all_byte_values(), 4), 0xC19B},
  };
  // The table holds CrcValue-form answers while kernels return the swapped form, hence byte_swap
  // on the expected side. The empty string checks that no bytes leave a start of 0 unchanged.
  for (const auto& answer : answers) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(answer.bytes.data());
    EXPECT_EQ(extend(0, data, answer.bytes.size()), byte_swap(answer.crc))
        << answer.bytes.size() << " bytes";
  }
}

// Lengths 0 to 1100 (every input too short for a round of the widest kernel, 256 bytes, and every
// remainder after one to three rounds) and block sizes plus and minus one, at every start alignment
// 0 to 63, from a zero and a non-zero starting CRC.
TEST_P(CrcKernelTest, EveryLengthAtEveryAlignment) {
  // 1101 short lengths, plus three around each block size, for example 65535, 65536 and 65537 for
  // the largest.
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 1100; ++length) lengths.push_back(length);
  for (std::size_t block : {2048, 4096, 65536}) {
    lengths.insert(lengths.end(), {block - 1, block, block + 1});
  }
  // Sized so that reading 65537 bytes from the largest offset, 63, stays inside the vector (63 +
  // 65537 = 65600 of 65601 bytes).
  const std::vector<std::uint8_t> bytes = random_bytes(65536 + 64 + 1, 1);
  for (std::size_t align = 0; align < 64; ++align) {
    for (const std::uint16_t start : {std::uint16_t{0}, std::uint16_t{0xB00F}}) {
      const std::uint8_t* data = bytes.data() + align;
      // The reference for every prefix of data, in one pass.
      std::vector<std::uint16_t> expected(65536 + 2);
      // expected[n] is the reference CRC of the first n bytes from start. Each entry extends the
      // one before it by a single byte, so all 65538 prefixes take one pass rather than one pass
      // per length.
      expected[0] = start;
      for (std::size_t i = 0; i + 1 < expected.size(); ++i) {
        expected[i + 1] = reference(expected[i], data + i, 1);
      }
      for (const std::size_t length : lengths) {
        // ASSERT ends the whole test at the first mismatch, printing which length, alignment and
        // start failed.
        ASSERT_EQ(extend(start, data, length), expected[length])
            << "length " << length << " alignment " << align << " start " << start;
      }
    }
  }
}

TEST_P(CrcKernelTest, ExtendInTwoPiecesEqualsOne) {
  const std::vector<std::uint8_t> bytes = random_bytes(5000, 2);
  const std::uint16_t whole = extend(0x1234, bytes.data(), bytes.size());
  ASSERT_EQ(whole, reference(0x1234, bytes.data(), bytes.size()));
  // Splits run every value from 0 to 299, then every 97th: 300, 397, up to 4956. The second call
  // starts from the first piece's result, so extend must accept any intermediate CRC as its start.
  for (std::size_t split = 0; split <= bytes.size(); split += split < 300 ? 1 : 97) {
    const std::uint16_t first = extend(0x1234, bytes.data(), split);
    ASSERT_EQ(extend(first, bytes.data() + split, bytes.size() - split), whole) << split;
  }
}

TEST_P(CrcKernelTest, ConstantFills) {
  for (const std::uint8_t fill : {0x00, 0xFF}) {
    // Lengths sit on and beside 16, 32, 128 and 256, plus 1000. Each is filled entirely with 0x00
    // or 0xFF and compared with the byte-at-a-time reference.
    for (const std::size_t length : {16, 17, 31, 32, 33, 127, 128, 129, 255, 256, 257, 1000}) {
      const std::vector<std::uint8_t> bytes(length, fill);
      ASSERT_EQ(extend(0, bytes.data(), length), reference(0, bytes.data(), length))
          << "fill " << int{fill} << " length " << length;
    }
  }
}

#ifndef _WIN32
// The buffer's last byte lies against a page that cannot be read: a kernel that reads past the end
// crashes here.
TEST_P(CrcKernelTest, NeverReadsPastTheEnd) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* region =
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  auto* base = static_cast<std::uint8_t*>(region);
  // The second page becomes unreadable, so any access at base + page or beyond faults.
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  const std::vector<std::uint8_t> bytes = random_bytes(page, 3);
  std::memcpy(base, bytes.data(), page);
  // data always ends at base + page - 1. With a 4096-byte page, lengths run from 0 to 1100. At
  // length 0, data points at the guard page itself, so extend must read nothing.
  for (std::size_t length = 0; length <= std::min<std::size_t>(page, 1100); ++length) {
    const std::uint8_t* data = base + page - length;
    ASSERT_EQ(extend(0, data, length), reference(0, data, length)) << length;
  }
  munmap(region, 2 * page);
}
#endif

std::vector<const CrcKernel*> all_kernels() {
  std::vector<const CrcKernel*> kernels;
  for (const CrcKernel& kernel : crc_kernels()) kernels.push_back(&kernel);
  return kernels;
}

// Each instance is named after its kernel's name field.
INSTANTIATE_TEST_SUITE_P(Kernels, CrcKernelTest, ::testing::ValuesIn(all_kernels()),
                         [](const auto& info) { return std::string(info.param->name); });

// The last entry must be named "portable" and be usable, and selected_kernel() must also be
// usable.
TEST(CrcKernels, PortableIsLastAndAlwaysUsable) {
  ASSERT_FALSE(crc_kernels().empty());
  EXPECT_EQ(crc_kernels().back().name, "portable");
  EXPECT_TRUE(crc_kernels().back().usable());
  EXPECT_TRUE(selected_kernel().usable());
}

// choose_kernel on fake kernel tables: which kernel a LOMVIK_CRC_KERNEL value selects.
bool yes() { return true; }
bool no() { return false; }
// Returns its start unchanged. These tables only go to choose_kernel and are compared by name, so
// it is never run.
std::uint16_t unused(std::uint16_t crc, const std::uint8_t*, std::size_t) { return crc; }

// Table order is preference order. With nothing forced, "mid" is expected because it is the first
// usable entry, even though "wide" precedes it.
constexpr CrcKernel kSomeUsable[] = {
    {"wide", unused, no}, {"mid", unused, yes}, {"narrow", unused, yes}, {"portable", unused, yes}};
constexpr CrcKernel kOnlyLastUsable[] = {
    {"wide", unused, no}, {"mid", unused, no}, {"portable", unused, yes}};

// Expected rule: a forced name counts only if it matches a whole name exactly and that kernel is
// usable. Otherwise the first usable kernel in table order is chosen. Null and empty names count
// as not forced.
TEST(ChooseKernel, ForcedNameOrFirstUsable) {
  const struct {
    std::span<const CrcKernel> kernels;
    const char* forced;
    std::string_view expected;
    const char* why;
  } cases[] = {
      {kSomeUsable, "narrow", "narrow", "forced and usable: chosen over faster ones"},
      {kSomeUsable, "portable", "portable", "forced and usable: the last one"},
      {kSomeUsable, "wide", "mid", "forced but unusable: never chosen"},
      {kSomeUsable, "no-such", "mid", "unknown name"},
      {kSomeUsable, "narro", "mid", "only the whole name counts"},
      {kSomeUsable, "narrow ", "mid", "only the exact name counts"},
      {kSomeUsable, "", "mid", "empty name"},
      {kSomeUsable, nullptr, "mid", "not set"},
      {kOnlyLastUsable, nullptr, "portable", "nothing but the last usable"},
      {kOnlyLastUsable, "wide", "portable", "forced unusable, nothing but the last usable"},
  };
  // c.why is printed on failure to show which rule the case covers.
  for (const auto& c : cases) {
    EXPECT_EQ(choose_kernel(c.forced, c.kernels).name, c.expected) << c.why;
  }
}

}  // namespace
}  // namespace lomvik::internal
