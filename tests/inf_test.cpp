#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "inf/inf_file.h"
#include "temp_dir.h"

namespace lomvik {
namespace {

TEST(InfName, AppendsInfToTheWholeName) {
  EXPECT_EQ(inf_name_for("image.bin"), "image.bin.inf");
  EXPECT_EQ(inf_name_for("image"), "image.inf");
  EXPECT_EQ(inf_name_for("dir/sub/-x"), "dir/sub/-x.inf");
  const std::string long_name(1000, 'a');
  EXPECT_EQ(inf_name_for(long_name), long_name + ".inf");
}

struct StampCase {
  const char* name;
  std::optional<std::string> before;  // empty: no inf file
  bool create;                        // stamp_new_inf, else stamp_existing_inf
  CrcValue data_crc;
  std::string after;  // after stamping and sealing
};

const StampCase kStampCases[] = {
    {"NewForAbc", std::nullopt, true, 0x59D2, "f23e59d2\n"},
    {"NewForEmptyData", std::nullopt, true, 0x0000, "9a530000\n"},
    {"NewEmptiesOldContent", "ABCD1234rest\nmore\n", true, 0x59D2, "f23e59d2\n"},
    {"ExistingKeepsTail", "ABCD1234rest\n", false, 0x59D2, "333d59d2rest\n"},
    {"ExistingShortGrowsToEight", "ab", false, 0x59D2, "9e1659d2"},
    {"ExistingEmptyGrowsToEight", "", false, 0x59D2, "9e1659d2"},
    {"ExistingKeepsCrLf", "zzzz9999a\r\nb\r\n", false, 0x0000,
     format_crc(crc_extend(0, {reinterpret_cast<const std::uint8_t*>("0000a\r\nb\r\n"), 10})) +
         "0000a\r\nb\r\n"},
};

class InfStampTest : public testing::TempDirTest,
                     public ::testing::WithParamInterface<StampCase> {};

TEST_P(InfStampTest, StampThenSeal) {
  const StampCase& c = GetParam();
  const std::string inf = path("data.inf");
  if (c.before) write_file(inf, *c.before);

  const InfResult stamped = c.create ? stamp_new_inf(InfTarget{inf}, c.data_crc)
                                     : stamp_existing_inf(InfTarget{inf}, c.data_crc);
  ASSERT_EQ(stamped, InfResult::ok);
  const std::string stamped_text = *read_file(inf);
  EXPECT_EQ(stamped_text.substr(0, 8), "0000" + format_crc(c.data_crc));

  const InfCrc body = inf_body_crc(InfTarget{inf});
  ASSERT_EQ(body.result, InfResult::ok);
  ASSERT_EQ(seal_inf(InfTarget{inf}, body.crc), InfResult::ok);
  EXPECT_EQ(read_file(inf), c.after);
}

INSTANTIATE_TEST_SUITE_P(All, InfStampTest, ::testing::ValuesIn(kStampCases),
                         [](const auto& info) { return std::string(info.param.name); });

class InfFileTest : public testing::TempDirTest {};

TEST_F(InfFileTest, OperationsOnAMissingFileFailAndCreateNothing) {
  const std::string inf = path("absent.inf");
  EXPECT_EQ(stamp_existing_inf(InfTarget{inf}, 0x1234), InfResult::io_error);
  EXPECT_EQ(inf_body_crc(InfTarget{inf}).result, InfResult::io_error);
  EXPECT_EQ(seal_inf(InfTarget{inf}, 0x1234), InfResult::io_error);
  InfTarget target{inf};
  EXPECT_FALSE(lock_inf(target, io::LockKind::exclusive, false));
  EXPECT_FALSE(std::filesystem::exists(inf));
}

TEST_F(InfFileTest, ShortFilesHaveBodyCrcZeroAndSealGrowsThemToFour) {
  for (const std::string content : {"", "ab", "abcd"}) {
    const std::string inf = path("short.inf");
    write_file(inf, content);
    const InfCrc body = inf_body_crc(InfTarget{inf});
    ASSERT_EQ(body.result, InfResult::ok);
    EXPECT_EQ(body.crc, 0);
    ASSERT_EQ(seal_inf(InfTarget{inf}, body.crc), InfResult::ok);
    EXPECT_EQ(read_file(inf), "0000") << "from '" << content << "'";
  }
}

TEST_F(InfFileTest, CreateFailsWhereNoFileCanBeMade) {
  EXPECT_EQ(stamp_new_inf(InfTarget{path("no/such/folder.inf")}, 0), InfResult::io_error);
  EXPECT_EQ(stamp_new_inf(InfTarget{path("")}, 0), InfResult::io_error);
}

// An inf file that is the data file under another name is never written: every operation fails
// and the data file keeps its bytes.
TEST_F(InfFileTest, TheDataFileIsNeverTakenForTheInfFile) {
  const std::string data = path("data");
  write_file(data, "precious");
  const auto id = io::Folder::working().stat(data);
  ASSERT_TRUE(id);
  const DataFileId data_file = id->id;
  InfTarget target{data, data_file};
  EXPECT_FALSE(lock_inf(target, io::LockKind::exclusive, true));
  EXPECT_EQ(stamp_new_inf(InfTarget{data, data_file}, 0x1234), InfResult::io_error);
  EXPECT_EQ(stamp_existing_inf(InfTarget{data, data_file}, 0x1234), InfResult::io_error);
  EXPECT_EQ(inf_body_crc(InfTarget{data, data_file}).result, InfResult::io_error);
  EXPECT_EQ(seal_inf(InfTarget{data, data_file}, 0x1234), InfResult::io_error);
  EXPECT_EQ(read_file(data), "precious");
}

// A new inf file is never seen unlocked: a reader that finds it under its name waits for the run
// that made it, instead of reading it half made.
TEST_F(InfFileTest, ANewInfFileAppearsAlreadyLocked) {
  InfTarget target{path("new.inf")};
  auto made = lock_inf(target, io::LockKind::exclusive, true);
  ASSERT_TRUE(made);
  ASSERT_TRUE(target.locked);
  auto reader = io::File::open(target.name, io::Access::read, io::Blocking::never);
  ASSERT_TRUE(reader) << "the new inf file is there under its name";
  EXPECT_EQ(reader->lock(io::LockKind::shared, std::chrono::milliseconds(0)).error(), EWOULDBLOCK);
  // Nothing else is left in the folder.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path(""))) {
    ++entries;
  }
  EXPECT_EQ(entries, 1U);
  ASSERT_EQ(stamp_new_inf(target, 0x59D2), InfResult::ok);
  made.reset();
  EXPECT_EQ(reader->lock(io::LockKind::shared, std::chrono::milliseconds(0)).error(), 0);
  EXPECT_EQ(read_file(target.name), "000059d2\n");
}

// Whoever holds a lock on an inf file, a run waits for it only so long.
TEST_F(InfFileTest, AnotherProcesssLockIsWaitedForOnlySoLong) {
  const std::string inf = path("held.inf");
  write_file(inf, "f23e59d2\n");
  auto holder = io::File::open(inf, io::Access::read, io::Blocking::never);
  ASSERT_TRUE(holder);
  ASSERT_EQ(holder->lock(io::LockKind::exclusive, std::chrono::milliseconds(0)).error(), 0);
  auto waiter = io::File::open(inf, io::Access::read, io::Blocking::never);
  ASSERT_TRUE(waiter);
  for (const auto kind : {io::LockKind::shared, io::LockKind::exclusive}) {
    EXPECT_EQ(waiter->lock(kind, std::chrono::milliseconds(30)).error(), EWOULDBLOCK);
  }
  ASSERT_EQ(holder->close().error(), 0);  // the lock goes with it
  EXPECT_EQ(waiter->lock(io::LockKind::shared, std::chrono::milliseconds(30)).error(), 0);
}

#ifndef _WIN32
// Once locked, the operations work on the file locked, or on none: another file renamed over the
// name meanwhile is left alone. (Windows renames nothing over a file that is open.)
TEST_F(InfFileTest, OnceLockedOnlyTheFileLockedIsWritten) {
  InfTarget target{path("x.inf")};
  write_file(target.name, "ABCD1234\n");
  const auto lock = lock_inf(target, io::LockKind::exclusive, false);
  ASSERT_TRUE(lock);
  const std::string other = path("other");
  write_file(other, "someone else's\n");
  std::filesystem::rename(other, target.name);
  EXPECT_EQ(stamp_existing_inf(target, 0x59D2), InfResult::io_error);
  EXPECT_EQ(inf_body_crc(target).result, InfResult::io_error);
  EXPECT_EQ(seal_inf(target, 0x1234), InfResult::io_error);
  EXPECT_EQ(read_file(target.name), "someone else's\n");
}
#endif

TEST_F(InfFileTest, AFolderIsNoInfFile) {
  const std::string folder = path("x.inf");
  std::filesystem::create_directory(folder);
  InfTarget target{folder};
  EXPECT_FALSE(lock_inf(target, io::LockKind::exclusive, true));
  EXPECT_EQ(stamp_new_inf(InfTarget{folder}, 0x1234), InfResult::io_error);
  EXPECT_EQ(stamp_existing_inf(InfTarget{folder}, 0x1234), InfResult::io_error);
  EXPECT_EQ(inf_body_crc(InfTarget{folder}).result, InfResult::io_error);
}

#ifdef __linux__
// Devices are not inf files: nothing is "stored" in /dev/null, and /dev/full is not written to.
TEST_F(InfFileTest, DevicesAreNoInfFiles) {
  for (const std::string device : {"/dev/null", "/dev/full"}) {
    InfTarget target{device};
    EXPECT_FALSE(lock_inf(target, io::LockKind::exclusive, true)) << device;
    EXPECT_EQ(stamp_new_inf(InfTarget{device}, 0x1234), InfResult::io_error) << device;
    EXPECT_EQ(stamp_existing_inf(InfTarget{device}, 0x1234), InfResult::io_error) << device;
    EXPECT_EQ(inf_body_crc(InfTarget{device}).result, InfResult::io_error) << device;
    EXPECT_EQ(seal_inf(InfTarget{device}, 0x1234), InfResult::io_error) << device;
  }
}
#endif

}  // namespace
}  // namespace lomvik
