// The engines themselves, called directly: the work on one data file (which failure becomes which
// outcome, about which file; what a run's hooks are told) and the folder engine (the order of its
// records, whatever the number of workers).
#include "engine/file_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/folder_engine.h"
#include "io/file.h"
#include "temp_dir.h"

namespace lomvik {
namespace {

class FileEngineTest : public testing::TempDirTest {};

// A name with a number after it. (Built by appending: GCC 12 warns wrongly of a literal added to a
// temporary string in an optimised build.)
std::string numbered(std::string name, int number) {
  name += std::to_string(number);
  return name;
}

// Where the work stops, and which file it blames. The data file is always looked at first, so a
// run with neither file blames the data file; Lomvik's modes read it before the inf file is even
// opened.
TEST_F(FileEngineTest, EachFailureBecomesOneOutcomeAboutOneFile) {
  struct Case {
    const char* what;
    std::function<void(const std::string& data)> make;
    std::optional<StampMode> mode;  // empty: a check
    Outcome outcome;
    Subject subject;
    Problem problem;
    int error;
  } const cases[] = {
      {"no data file, no inf file", [](const std::string&) {}, std::nullopt, Outcome::unreadable,
       Subject::data, Problem::read_failed, ENOENT},
      {"no data file, no inf file", [](const std::string&) {}, StampMode::stamp_in_place,
       Outcome::unreadable, Subject::data, Problem::read_failed, ENOENT},
      {"a folder for the data file",
       [](const std::string& data) { std::filesystem::create_directory(data); }, StampMode::update,
       Outcome::unreadable, Subject::data, Problem::not_regular, 0},
      {"a folder for the inf file",
       [this](const std::string& data) {
         write_file(data, "abc");
         std::filesystem::create_directory(data + ".inf");
       },
       StampMode::update, Outcome::unreadable, Subject::inf, Problem::not_regular, 0},
      {"no inf file, for a check", [this](const std::string& data) { write_file(data, "abc"); },
       std::nullopt, Outcome::unstamped, Subject::inf, Problem::none, 0},
      {"no inf file, to reseal", [this](const std::string& data) { write_file(data, "abc"); },
       StampMode::reseal, Outcome::unstamped, Subject::inf, Problem::none, 0},
      {"no inf file, to stamp in place",
       [this](const std::string& data) { write_file(data, "abc"); }, StampMode::stamp_in_place,
       Outcome::unreadable, Subject::inf, Problem::read_failed, ENOENT},
#ifndef _WIN32
      {"an inf file that is a link to nowhere, to reseal",
       [](const std::string& data) {
         std::filesystem::create_symlink(data + ".nowhere", data + ".inf");
       },
       StampMode::reseal, Outcome::unstamped, Subject::inf, Problem::none, 0},
#endif
      {"no inf file, to seal", [this](const std::string& data) { write_file(data, "abc"); },
       StampMode::seal_only, Outcome::unreadable, Subject::inf, Problem::read_failed, ENOENT},
      {"the inf file is the data file",
       [this](const std::string& data) {
         write_file(data, "abc");
         std::filesystem::create_hard_link(data, data + ".inf");
       },
       StampMode::update, Outcome::unreadable, Subject::inf, Problem::is_data, 0},
  };
  const io::Folder working = io::Folder::working();
  int index = 0;
  for (const Case& c : cases) {
    const std::string data = path(numbered("d", index++));
    c.make(data);
    const FileTarget target{working, data};
    for (const bool dry_run : {false, true}) {
      if (dry_run && !c.mode) continue;
      const FileOutcome outcome =
          c.mode ? stamp_target(target, {*c.mode, false, dry_run}) : check_target(target);
      EXPECT_EQ(outcome.outcome, c.outcome) << c.what << (dry_run ? ", dry run" : "");
      EXPECT_EQ(outcome.subject, c.subject) << c.what;
      EXPECT_EQ(outcome.problem, c.problem) << c.what;
      EXPECT_EQ(outcome.error, c.error) << c.what;
      EXPECT_FALSE(outcome.written) << c.what;
    }
  }
}

class CountingObserver final : public WriteObserver {
 public:
  void written(const io::File&, std::uint64_t device) override { devices.push_back(device); }
  std::vector<std::uint64_t> devices;
};

// A run of many files is told of each inf file written, once, and of each block of the data file
// read, once, though a file that is stamped is read twice (once to judge, once to stamp from
// content that stands still). A dry run is told of what it read, and of nothing written.
TEST_F(FileEngineTest, TheHooksAreToldOfEachWriteAndEachByteOnce) {
  struct Case {
    const char* what;
    std::optional<std::string> inf;  // empty: none
    StampMode mode;
    bool dry_run;
    Outcome outcome;
    std::size_t writes;
    std::uint64_t bytes;
  } const cases[] = {
      {"created", std::nullopt, StampMode::update, false, Outcome::created, 1, 3},
      {"updated", "f2604401 tail\n", StampMode::update, false, Outcome::updated, 1, 3},
      {"unchanged", "f23e59d2\n", StampMode::update, false, Outcome::unchanged, 0, 3},
      {"resealed",
       "0000"
       "59d2\n",
       StampMode::reseal, false, Outcome::resealed, 1, 0},
      {"created, dry run", std::nullopt, StampMode::update, true, Outcome::created, 0, 3},
      {"updated, dry run", "f2604401\n", StampMode::update, true, Outcome::updated, 0, 3},
  };
  const io::Folder working = io::Folder::working();
  const auto device = working.info()->id.device;
  int index = 0;
  for (const Case& c : cases) {
    const std::string data = path(numbered("d", index++));
    write_file(data, "abc");
    if (c.inf) {
      write_file(data + ".inf", *c.inf);
      // The data file changed after its inf file: a different stamp is stale, not damage.
      std::filesystem::last_write_time(
          data + ".inf", std::filesystem::last_write_time(data) - std::chrono::hours(1));
    }
    CountingObserver observer;
    std::atomic<std::uint64_t> bytes{0};
    RunHooks hooks;
    hooks.observer = &observer;
    hooks.bytes_read = &bytes;
    FileTarget target{working, data};
    target.data_listed_regular = true;
    target.inf_listed_regular = c.inf.has_value();
    target.inf_listed_missing = !c.inf;
    target.folder_device = device;
    const FileOutcome outcome = stamp_target(target, {c.mode, false, c.dry_run}, hooks);
    EXPECT_EQ(outcome.outcome, c.outcome) << c.what;
    EXPECT_EQ(outcome.written, c.writes == 1) << c.what;
    EXPECT_EQ(observer.devices, std::vector<std::uint64_t>(c.writes, device)) << c.what;
    EXPECT_EQ(bytes.load(), c.bytes) << c.what;
  }
}

class FolderEngineTest : public testing::TempDirTest {
 protected:
  // A name below the test's folder as a search shows it: with this platform's separator.
  template <typename... Names>
  std::string shown(const std::string& first, const Names&... rest) const {
    std::string name = path(first);
    ((name += io::kSeparator, name += rest), ...);
    return name;
  }
};

// The records come in the order of the PATHs and, within a folder, of the names, each once,
// however many workers read at once and whichever of them finishes first.
TEST_F(FolderEngineTest, RecordsComeInTheirOrderWhateverTheWorkers) {
  std::filesystem::create_directories(path("tree/sub"));
  std::vector<std::string> expected;
  for (int i = 0; i < 60; ++i) {
    // Sizes that vary, so that the workers finish out of order.
    const std::string name = numbered("f", 100 + i);
    write_file(path("tree/" + name), std::string(static_cast<std::size_t>(i % 7) * 40000, 'x'));
    expected.push_back(shown("tree", name));
  }
  write_file(path("tree/sub/z"), "abc");
  expected.push_back(shown("tree", "sub", "z"));
  write_file(path("alone"), "abc");
  expected.push_back(path("alone"));
  for (const unsigned workers : {1U, 2U, 8U}) {
    EngineSettings settings;
    settings.job = Job::stamp;
    settings.stamp.dry_run = true;
    settings.most_workers = workers;
    std::vector<std::string> names;
    const RunSummary summary = run_folder_engine(
        {path("tree"), path("alone")}, settings,
        [&names](const Record& record) { names.push_back(record.name); }, nullptr);
    EXPECT_EQ(names, expected) << workers << " workers";
    EXPECT_EQ(summary.files, expected.size());
    EXPECT_EQ(summary.count(Outcome::created), expected.size());
  }
}

// A run stopped by its sink (its stop flag set from the record it was handed) hands nothing on
// after that record, whatever the workers had queued; one stopped from outside (its cancel) alike.
// Work queued is not begun, and files being written when the stop came are finished: the summary
// counts every inf file written, handed on or not, and all of them were made durable.
TEST_F(FolderEngineTest, AStoppedRunHandsNothingOnAfterTheStopAndCountsWhatItWrote) {
  for (const bool from_outside : {false, true}) {
    const std::string tree = from_outside ? "outside" : "sink";
    std::filesystem::create_directories(path(tree));
    for (int i = 0; i < 300; ++i) write_file(path(numbered(tree + "/f", 1000 + i)), "abc");
    std::atomic<bool> stop{false};
    EngineSettings settings;
    settings.job = Job::stamp;
    settings.most_workers = 4;
    if (from_outside) {
      settings.cancelled = [&stop] { return stop.load(); };
    } else {
      settings.stop = &stop;
    }
    std::size_t handed_on = 0;
    const RunSummary summary = run_folder_engine(
        {path(tree)}, settings,
        [&](const Record&) {
          ++handed_on;
          if (handed_on == 5) stop = true;
        },
        nullptr);
    std::uint64_t written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(path(tree))) {
      if (entry.path().extension() == ".inf") ++written;
    }
    EXPECT_EQ(handed_on, 5U) << tree;
    EXPECT_GE(written, 5U) << tree;
    EXPECT_EQ(summary.count(Outcome::created), written) << tree;
    EXPECT_EQ(summary.files, written) << tree;
    EXPECT_TRUE(summary.durability.empty()) << tree;
  }
}

}  // namespace
}  // namespace lomvik
