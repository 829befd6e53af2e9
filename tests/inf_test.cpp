// The one-call stamp and check of one data file, in every mode: the outcome, and the inf file they
// leave; and how an inf file is written: whole or not at all, never through another name.
#include <gtest/gtest.h>
#include <lomvik/inf/one_file.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "inf/inf_file.h"
#include "temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace lomvik {
namespace {

TEST(InfName, AppendsInfToTheWholeName) {
  EXPECT_EQ(inf_name_for("image.bin"), "image.bin.inf");
  EXPECT_EQ(inf_name_for("image"), "image.inf");
  EXPECT_EQ(inf_name_for("dir/sub/-x"), "dir/sub/-x.inf");
  const std::string long_name(1000, 'a');
  EXPECT_EQ(inf_name_for(long_name), long_name + ".inf");
}

// How the data file's time stands to its inf file's.
enum class Times {
  data_older,  // the data file was not modified after its inf file
  data_newer,  // it was
  equal,       // in the same tick of the clock: modified after, as far as anyone can tell
};

struct OneFileCase {
  const char* name;
  std::optional<std::string> data;  // empty: no data file
  std::optional<std::string> inf;   // empty: no inf file
  Times times;
  std::optional<StampMode> mode;  // empty: check_file
  bool force = false;
  bool dry_run = false;
  Outcome outcome;
  std::optional<std::string> inf_after;  // empty: no inf file after
  Subject subject = Subject::data;       // for a failure: the file it is about
  Problem problem = Problem::none;
};

using M = StampMode;
using O = Outcome;
constexpr auto kOld = Times::data_older;
constexpr auto kNew = Times::data_newer;

const OneFileCase kOneFileCases[] = {
    // Lomvik-check
    {"CheckOk", "abc", "f23e59d2\n", kOld, {}, false, false, O::ok, "f23e59d2\n"},
    {"CheckWrongSeal",
     "abc",
     "f23e59d2 edited\n",
     kOld,
     {},
     false,
     false,
     O::seal_mismatch,
     "f23e59d2 edited\n"},
    {"CheckDamaged", "abd", "f23e59d2\n", kOld, {}, false, false, O::damaged, "f23e59d2\n"},
    {"CheckStale", "abd", "f23e59d2\n", kNew, {}, false, false, O::stale, "f23e59d2\n"},
    {"CheckEqualTimesAreStale",
     "abd",
     "f23e59d2\n",
     Times::equal,
     {},
     false,
     false,
     O::stale,
     "f23e59d2\n"},
    {"CheckShort", "abc", "f23e59d", kOld, {}, false, false, O::malformed, "f23e59d"},
    {"CheckUppercase", "abc", "F23E59D2\n", kOld, {}, false, false, O::malformed, "F23E59D2\n"},
    {"CheckNoInfFile", "abc", {}, kOld, {}, false, false, O::unstamped, {}, Subject::inf},
    {"CheckNoDataFile",
     {},
     "f23e59d2\n",
     kOld,
     {},
     false,
     false,
     O::unreadable,
     "f23e59d2\n",
     Subject::data,
     Problem::read_failed},
    // Lomvik-stamp's modes
    {"UpdateCreates", "abc", {}, kOld, M::update, false, false, O::created, "f23e59d2\n"},
    {"UpdateLeavesARightStamp", "abc", "f23e59d2\n", kOld, M::update, false, false, O::unchanged,
     "f23e59d2\n"},
    {"UpdateStampsANewerDataFile", "abd", "f23e59d2 tail\n", kNew, M::update, false, false,
     O::updated, "12e54401 tail\n"},
    {"UpdateStampsOneOfTheSameTick", "abd", "f23e59d2\n", Times::equal, M::update, false, false,
     O::updated, "f2604401\n"},
    {"UpdateLeavesDamage", "abd", "f23e59d2\n", kOld, M::update, false, false, O::damaged,
     "f23e59d2\n"},
    {"UpdateForcedOverDamage", "abd", "f23e59d2\n", kOld, M::update, true, false, O::updated,
     "f2604401\n"},
    {"UpdateLeavesAWrongSeal", "abc", "f23e59d2 edited\n", kOld, M::update, false, false,
     O::seal_mismatch, "f23e59d2 edited\n"},
    {"UpdateForcedOverAWrongSeal", "abc", "f23e59d2 edited\n", kOld, M::update, true, false,
     O::updated, "ac3b59d2 edited\n"},
    {"UpdateLeavesMalformed", "abc", "XYZ", kOld, M::update, false, false, O::malformed, "XYZ"},
    {"UpdateForcedOverMalformed", "abc", "ZZZZ59d2 long tail\n", kOld, M::update, true, false,
     O::updated, "f23e59d2\n"},
    {"UpdateDryRun", "abc", {}, kOld, M::update, false, true, O::created, {}},
    {"CreateOverATail", "abc", "ABCD1234 old tail\n", kOld, M::create, false, false, O::created,
     "f23e59d2\n"},
    {"ResealMends",
     {},
     "ffff59d2 tail\n",
     kOld,
     M::reseal,
     false,
     false,
     O::resealed,
     "568759d2 tail\n"},
    {"ResealLeavesARightSeal",
     {},
     "f23e59d2\n",
     kOld,
     M::reseal,
     false,
     false,
     O::unchanged,
     "f23e59d2\n"},
    {"ResealNoInfFile", "abc", {}, kOld, M::reseal, false, false, O::unstamped, {}, Subject::inf},
    {"ResealLeavesMalformed",
     {},
     "zzzz59d2\n",
     kOld,
     M::reseal,
     false,
     false,
     O::malformed,
     "zzzz59d2\n"},
    {"ResealForcedOverMalformed",
     {},
     "zzzz59d2\n",
     kOld,
     M::reseal,
     true,
     false,
     O::resealed,
     "f23e59d2\n"},
    // Lomvik's modes: whatever is found is written
    {"InPlaceKeepsTheTail", "abc", "ABCD1234rest\n", kOld, M::stamp_in_place, false, false,
     O::updated, "333d59d2rest\n"},
    {"InPlaceGrowsAShortFile", "abc", "ab", kOld, M::stamp_in_place, false, false, O::updated,
     "9e1659d2"},
    {"InPlaceNeedsTheInfFile",
     "abc",
     {},
     kOld,
     M::stamp_in_place,
     false,
     false,
     O::unreadable,
     {},
     Subject::inf,
     Problem::read_failed},
    {"InPlaceNeedsTheDataFile",
     {},
     "f23e59d2\n",
     kOld,
     M::stamp_in_place,
     false,
     false,
     O::unreadable,
     "f23e59d2\n",
     Subject::data,
     Problem::read_failed},
    {"NewMakes", "", {}, kOld, M::stamp_new, false, false, O::created, "9a530000\n"},
    {"NewEmptiesAnOldOne", "abc", "ABCD1234rest\nmore\n", kOld, M::stamp_new, false, false,
     O::created, "f23e59d2\n"},
    {"SealOnlyWhateverIsThere",
     {},
     "zzzz59d2 tail\n",
     kOld,
     M::seal_only,
     false,
     false,
     O::resealed,
     "568759d2 tail\n"},
    {"SealOnlyGrowsAShortFileToFour",
     {},
     "ab",
     kOld,
     M::seal_only,
     false,
     false,
     O::resealed,
     "0000"},
    {"ShowDataCrc", "abc", {}, kOld, M::show_data_crc, false, false, O::viewed, {}},
    {"ShowSeal", {}, "0000ffff\n", kOld, M::show_seal, false, false, O::viewed, "0000ffff\n"},
};

class OneFileTest : public testing::TempDirTest,
                    public ::testing::WithParamInterface<OneFileCase> {};

void set_time(const std::string& name, std::filesystem::file_time_type time) {
  std::filesystem::last_write_time(name, time);
}

TEST_P(OneFileTest, OutcomeAndWhatIsLeft) {
  const OneFileCase& c = GetParam();
  const std::string data = path("d");
  const std::string inf = path("d.inf");
  if (c.data) write_file(data, *c.data);
  if (c.inf) write_file(inf, *c.inf);
  if (c.data && c.inf) {
    const auto now = std::filesystem::file_time_type::clock::now();
    using std::chrono::hours;
    set_time(inf, now - hours(2));
    set_time(data, c.times == Times::data_older   ? now - hours(3)
                   : c.times == Times::data_newer ? now - hours(1)
                                                  : now - hours(2));
  }
  if (c.mode && !c.dry_run) {
    // A dry run in any mode writes nothing, and predicts what the real run then does.
    const FileOutcome predicted = stamp_file(data, {*c.mode, c.force, true});
    EXPECT_EQ(outcome_word(predicted.outcome), outcome_word(c.outcome)) << "dry run";
    EXPECT_EQ(read_file(inf), c.inf) << "dry run";
    EXPECT_FALSE(predicted.written) << "dry run";
  }
  const FileOutcome outcome =
      c.mode ? stamp_file(data, {*c.mode, c.force, c.dry_run}) : check_file(data);
  EXPECT_EQ(outcome_word(outcome.outcome), outcome_word(c.outcome));
  EXPECT_EQ(read_file(inf), c.inf_after);
  if (is_failure(c.outcome)) {
    EXPECT_EQ(outcome.subject, c.subject);
    EXPECT_EQ(outcome.problem, c.problem);
    EXPECT_EQ(outcome.written, false);
  } else {
    EXPECT_EQ(outcome.written, c.inf_after != c.inf && !c.dry_run);
  }
  if (c.mode == M::show_data_crc) {
    EXPECT_EQ(outcome.data_crc, 0x59D2);
  }
  if (c.mode == M::show_seal) {
    EXPECT_EQ(outcome.inf_body_crc, 0xE613);
  }
}

INSTANTIATE_TEST_SUITE_P(All, OneFileTest, ::testing::ValuesIn(kOneFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

class InfFileTest : public testing::TempDirTest {};

// The seal of a stamped inf file, worked out from what was read of the old one, is the CRC of the
// new bytes 4 to the end, whatever the tail.
TEST_F(InfFileTest, SealedFieldsSealTheNewContent) {
  std::mt19937 random(3);
  for (const std::size_t length : {0, 2, 4, 7, 8, 9, 13, 300, 70000}) {
    std::string old(length, '\0');
    for (char& c : old) c = static_cast<char>(random());
    const std::string name = path("x.inf");
    write_file(name, old);
    auto file = io::File::open(name, io::Access::read, io::Blocking::never);
    ASSERT_TRUE(file);
    const auto info = file->info();
    ASSERT_TRUE(info);
    const auto content = read_inf_content(*file, *info);
    ASSERT_TRUE(content);
    std::string stamped = holds_fields(old.size()) ? old : std::string(kInfFieldsLength, '\0');
    stamped.replace(0, kInfFieldsLength, "0000" + format_crc(0x59D2));
    const std::string body = stamped.substr(4);
    const CrcValue seal =
        crc_extend(0, {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
    EXPECT_EQ(sealed_fields(*content, 0x59D2), format_crc(seal) + "59d2") << length;
  }
}

#ifndef _WIN32
// A snapshot made with hard links shares its inf files with the tree it was made from: a stamp of
// one never changes the other, and a rewrite keeps the inf file's permissions.
TEST_F(InfFileTest, AnInfFileWithOtherNamesIsReplacedNotWrittenThrough) {
  const std::string data = path("d");
  const std::string inf = path("d.inf");
  const std::string snapshot = path("snapshot.inf");
  write_file(data, "abc");
  write_file(inf, "ABCD1234 tail\n");
  ASSERT_EQ(chmod(inf.c_str(), 0640), 0);
  std::filesystem::create_hard_link(inf, snapshot);
  for (const StampMode mode : {StampMode::stamp_in_place, StampMode::seal_only}) {
    EXPECT_EQ(stamp_file(data, {mode}).outcome,
              mode == StampMode::seal_only ? O::resealed : O::updated);
    EXPECT_EQ(read_file(snapshot), "ABCD1234 tail\n");
  }
  EXPECT_EQ(read_file(inf), "568759d2 tail\n");
  struct stat st {};
  ASSERT_EQ(stat(inf.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640U);
  EXPECT_EQ(st.st_nlink, 1U);

  // A right stamp older than its data file gets a later time as a new file, not in place: the
  // snapshot keeps its time as well as its bytes.
  std::filesystem::remove(snapshot);
  std::filesystem::create_hard_link(inf, snapshot);
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  set_time(inf, old_time);
  set_time(data, old_time + std::chrono::hours(1));
  write_file(inf, "f23e59d2\n");
  set_time(inf, old_time);
  const FileOutcome refreshed = stamp_file(data, {StampMode::update});
  EXPECT_EQ(refreshed.outcome, O::updated);
  EXPECT_TRUE(refreshed.written);
  EXPECT_EQ(read_file(inf), "f23e59d2\n");
  EXPECT_EQ(std::filesystem::last_write_time(snapshot), old_time);
  EXPECT_GT(std::filesystem::last_write_time(inf), std::filesystem::last_write_time(data));
  ASSERT_EQ(stat(inf.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1U);
}

// Once locked, the inf file written is the file locked, or none: another file renamed over the
// name meanwhile is left alone. (Windows renames nothing over a file that is open.)
TEST_F(InfFileTest, OnceLockedOnlyTheFileLockedIsWritten) {
  const io::Folder working = io::Folder::working();
  const InfPlace place{working, path("x.inf")};
  write_file(place.name, "ABCD1234\n");
  auto locked = lock_inf(place, io::LockKind::exclusive, std::nullopt);
  ASSERT_TRUE(locked);
  const std::string other = path("other");
  write_file(other, "someone else's\n");
  std::filesystem::rename(other, place.name);
  for (const bool whole : {false, true}) {
    const auto written = rewrite_inf(place, *locked, "f23e59d2", whole);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.failure().problem, Problem::replaced);
  }
  EXPECT_EQ(read_file(place.name), "someone else's\n");
}
#endif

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

// Neither a folder nor a device is an inf file, and the data file is never taken for its own inf
// file: nothing is written, whatever the mode.
TEST_F(InfFileTest, WhatIsNoInfFileIsNeverWritten) {
  const std::string data = path("d");
  write_file(data, "precious");
  struct Place {
    const char* what;
    std::function<void()> make;
    Problem problem;
  } const places[] = {
      {"a folder", [&] { std::filesystem::create_directory(path("d.inf")); }, Problem::not_regular},
      {"the data file", [&] { std::filesystem::create_hard_link(data, path("d.inf")); },
       Problem::is_data},
#ifdef __linux__
      {"/dev/null", [&] { std::filesystem::create_symlink("/dev/null", path("d.inf")); },
       Problem::not_regular},
      {"/dev/full", [&] { std::filesystem::create_symlink("/dev/full", path("d.inf")); },
       Problem::not_regular},
#endif
  };
  for (const Place& place : places) {
    std::filesystem::remove_all(path("d.inf"));
    place.make();
    for (const StampMode mode :
         {StampMode::update, StampMode::create, StampMode::reseal, StampMode::stamp_in_place,
          StampMode::stamp_new, StampMode::seal_only, StampMode::show_seal}) {
      const FileOutcome outcome = stamp_file(data, {mode});
      EXPECT_EQ(outcome.outcome, O::unreadable) << place.what;
      EXPECT_EQ(outcome.subject, Subject::inf) << place.what;
      EXPECT_EQ(outcome.problem, place.problem) << place.what;
    }
    EXPECT_EQ(check_file(data).problem, place.problem) << place.what;
    EXPECT_EQ(read_file(data), "precious") << place.what;
  }
}

// A data file dated ahead of the clock (another machine's, an archive restored with its times) is
// not waited for, and its stamp is still later than it: damage found afterwards, the times kept,
// is damage, not a change that a stamp may write over. Whole seconds, as a file system that keeps
// no finer times has them, and as fine ones.
TEST_F(InfFileTest, AFutureDataFileKeepsItsStampLaterThanIt) {
  using namespace std::chrono;
  const std::string data = path("d");
  const std::string inf = path("d.inf");
  const auto now = std::filesystem::file_time_type::clock::now();
  using Time = std::filesystem::file_time_type;
  const Time whole_seconds = time_point_cast<Time::duration>(floor<seconds>(now) + hours(24));
  for (const Time ahead : {whole_seconds, now + hours(24) + nanoseconds(123)}) {
    for (const StampMode mode : {StampMode::update, StampMode::stamp_new}) {
      std::filesystem::remove(inf);
      write_file(data, "abc");
      set_time(data, ahead);
      EXPECT_EQ(stamp_file(data, {mode}).outcome, O::created);
      EXPECT_GT(std::filesystem::last_write_time(inf), ahead);
      write_file(data, "abd");
      set_time(data, ahead);
      EXPECT_EQ(check_file(data).outcome, O::damaged);
      EXPECT_EQ(stamp_file(data, {StampMode::update}).outcome, O::damaged);
      EXPECT_EQ(read_file(inf), "f23e59d2\n");
    }
  }
}

// A stamp is made later than its data file, so that the times tell whether the data file changed
// after it.
TEST(WaitUntilLaterThan, AFileWrittenAfterItIsLater) {
  const std::int64_t now = io::file_time_now_ns();
  const std::int64_t fraction = now % 1'000'000'000 == 0 ? now + 1 : now;
  wait_until_later_than(fraction);
  EXPECT_GT(io::file_time_now_ns(), fraction);
}

}  // namespace
}  // namespace lomvik
