// Reading files for their CRC: how much is read for each kind of file, and that no CRC is ever
// given for bytes that were not read.
#include "read/file_crc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "temp_dir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace lomvik {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ReadExtent, FollowsTheKindOfFile) {
  struct Case {
    io::FileKind kind;
    std::uint64_t size;
    ReadExtent extent;
    SizeTrust trust = SizeTrust::by_kind;
  } const cases[] = {
      {io::FileKind::regular, 3, ReadExtent::reported_size},
      // A pseudo file reports 0 and still has content; where others may plant links to one, it is
      // read only as far as it says.
      {io::FileKind::regular, 0, ReadExtent::to_end},
      {io::FileKind::regular, 0, ReadExtent::reported_size, SizeTrust::reported_size_only},
      // Positioning at the end of a block device gives its size; its reported size is 0.
      {io::FileKind::block_device, 0, ReadExtent::end_offset},
      // Positioning at the end of a character device gives 0 whatever it holds.
      {io::FileKind::character_device, 0, ReadExtent::to_end},
      {io::FileKind::fifo, 0, ReadExtent::to_end},
      {io::FileKind::fifo, 4096, ReadExtent::to_end},
      {io::FileKind::socket, 0, ReadExtent::to_end},
      {io::FileKind::directory, 4096, ReadExtent::refused},
  };
  for (const Case& c : cases) {
    io::FileInfo info;
    info.kind = c.kind;
    info.size = c.size;
    EXPECT_EQ(read_extent(info, c.trust), c.extent)
        << static_cast<int>(c.kind) << " size " << c.size;
  }
}

class FileCrcTest : public testing::TempDirTest {
 protected:
  struct Opened {
    io::File file;
    io::FileInfo info;
  };
  static Opened open(const std::string& name) {
    auto file = io::File::open(name, io::Access::read, io::Blocking::never);
    EXPECT_TRUE(file) << name << ": " << file.error();
    auto info = file->info();
    EXPECT_TRUE(info);
    return {std::move(*file), *info};
  }
};

TEST_F(FileCrcTest, FromOffsetToTheEnd) {
  const std::string name = path("data");
  write_file(name, "XXXXabc");
  struct Case {
    std::uint64_t offset;
    CrcValue crc;
    std::uint64_t length;
  } const cases[] = {
      {0, crc_extend(0, bytes_of("XXXXabc")), 7}, {4, 0x59D2, 3}, {7, 0, 0}, {100, 0, 0}};
  for (const Case& c : cases) {
    auto [file, info] = open(name);
    const auto result = crc_of_file(file, info, c.offset, {});
    ASSERT_TRUE(result) << c.offset;
    EXPECT_EQ(result->crc, c.crc) << c.offset;
    EXPECT_EQ(result->length, c.length) << c.offset;
  }
}

TEST_F(FileCrcTest, CopiesTheFirstBytes) {
  const std::string name = path("data");
  write_file(name, "f23e59d2\n");
  for (const std::size_t head_size : {0, 4, 8, 16}) {
    auto [file, info] = open(name);
    std::uint8_t head[16] = {};
    const auto result = crc_of_file(file, info, 0, {.head = std::span(head, head_size)});
    ASSERT_TRUE(result);
    const std::size_t copied = std::min<std::size_t>(head_size, 9);
    EXPECT_EQ(std::string_view(reinterpret_cast<char*>(head), copied),
              std::string_view("f23e59d2\n", copied));
  }
}

// A file that holds fewer bytes than its size says (as some pseudo files do), or that changes while
// it is read, fails: the CRC of bytes that were not read is never given.
TEST_F(FileCrcTest, MissingOrChangedBytesFail) {
  const std::string name = path("data");
  write_file(name, "abc");
  struct Case {
    const char* what;
    std::uint64_t size;
    std::int64_t modified_delta;
    Problem problem;
  } const cases[] = {
      {"as it is", 3, 0, Problem::none},
      {"shorter than its size", 5, 0, Problem::changed},
      {"grew after its size was taken", 2, 0, Problem::changed},
      {"written to while read", 3, 1, Problem::changed},
  };
  for (const Case& c : cases) {
    auto [file, info] = open(name);
    info.size = c.size;
    info.modified_ns += c.modified_delta;
    const auto result = crc_of_file(file, info, 0, {});
    EXPECT_EQ(result ? Problem::none : result.failure().problem, c.problem) << c.what;
  }
  // A file read under a lock that keeps its writers out is not looked at again.
  auto [file, info] = open(name);
  info.modified_ns += 1;
  ReadOptions locked_out;
  locked_out.change_check = ChangeCheck::none;
  EXPECT_TRUE(crc_of_file(file, info, 0, locked_out));
}

TEST_F(FileCrcTest, ReadsAcrossBlocks) {
  const std::string name = path("data");
  std::string content(300 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + 7);
  write_file(name, content);
  auto [file, info] = open(name);
  const auto result = crc_of_file(file, info, 0, {});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->crc, crc_extend(0, bytes_of(content)));
}

// Large files take another road (two threads, in alternate segments); it must give the same CRC,
// and a file that is cut short while being read must fail, not count missing bytes. Small
// segments make a small file large.
TEST_F(FileCrcTest, LargeFilesAndTruncation) {
  const ReadTuning tuning{16 << 10, 64 << 10};
  const std::string name = path("large");
  std::string content(5 * tuning.segment + 12345, '\0');
  std::mt19937_64 random(5);
  for (std::size_t i = 0; i + 8 <= content.size(); i += 8) {
    const std::uint64_t value = random();
    std::memcpy(content.data() + i, &value, 8);
  }
  write_file(name, content);
  const CrcValue expected = crc_extend(0, bytes_of(content));

  for (const std::uint64_t offset : {0, 4}) {
    auto [file, info] = open(name);
    std::uint8_t head[8] = {};
    const auto result = crc_of_file(file, info, offset, {.head = head, .tuning = tuning});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->crc, offset == 0 ? expected : crc_extend(0, bytes_of(content).subspan(4)));
    EXPECT_EQ(std::memcmp(head, content.data() + offset, sizeof head), 0);
  }

  auto [file, info] = open(name);
  std::filesystem::resize_file(name, content.size() / 3);
  const auto cut =
      crc_of_file(file, info, 0, {.change_check = ChangeCheck::none, .tuning = tuning});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.failure().problem, Problem::ended_early);
}

TEST_F(FileCrcTest, FoldersAreRefused) {
  auto folder = io::File::open(path(""), io::Access::read, io::Blocking::never);
  if (!folder) GTEST_SKIP() << "this system does not open folders as files";
  const auto info = folder->info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, io::FileKind::directory);
  EXPECT_FALSE(crc_of_file(*folder, *info, 0, {}));
}

#ifdef __linux__
// A pseudo file reports the size 0 and is read to its end.
TEST_F(FileCrcTest, PseudoFilesAreReadToTheirEnd) {
  std::ifstream in("/proc/version", std::ios::binary);
  const std::string content(std::istreambuf_iterator<char>(in), {});
  ASSERT_FALSE(content.empty());
  auto [file, info] = open("/proc/version");
  EXPECT_EQ(info.size, 0U);
  const auto result = crc_of_file(file, info, 0, {});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->crc, crc_extend(0, bytes_of(content)));
  EXPECT_EQ(result->length, content.size());
}

// Where others may plant links, a pseudo file is read only as far as it says it goes: one that
// would wait (/proc/kmsg) or never end (/proc/self/pagemap) gives the CRC of nothing at once.
TEST_F(FileCrcTest, PseudoFilesReadToTheirSizeOnlyNeverWait) {
  for (const char* pseudo : {"/proc/self/pagemap", "/proc/kmsg", "/proc/version"}) {
    auto file = io::File::open(pseudo, io::Access::read, io::Blocking::never);
    if (!file) continue;  // not here, or not for this user
    const auto info = file->info();
    ASSERT_TRUE(info);
    const auto result = crc_of_file(*file, *info, 0, {.size_trust = SizeTrust::reported_size_only});
    ASSERT_TRUE(result) << pseudo;
    EXPECT_EQ(result->length, 0U) << pseudo;
  }
}
#endif

#ifndef _WIN32
TEST_F(FileCrcTest, PipesAreReadToTheirEnd) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], "abc", 3), 3);
  close(ends[1]);
  io::File file(ends[0]);
  const auto info = file.info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, io::FileKind::fifo);
  const auto result = crc_of_file(file, *info, 0, {});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->crc, 0x59D2);
}
#endif

}  // namespace
}  // namespace lomvik
