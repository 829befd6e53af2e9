// The census of a run with a status line: it hands the run what a search on the run's own thread
// would find, in the same order, whatever little it may hold at once, and tells the total and the
// sizes; a run that ends first does not leave it waiting.
#include "engine/census.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "temp_dir.h"
#include "vocabulary/words.h"

namespace lomvik {
namespace {

namespace fs = std::filesystem;

class CountingProgress final : public ProgressObserver {
 public:
  std::atomic<std::uint64_t>& bytes_read() override { return bytes_; }
  bool wants_sizes() const override { return true; }
  void file_found(std::uint64_t size) override { found_bytes += size; }
  void set_total(std::uint64_t files) override { total = files; }
  void file_started(std::string_view) override {}
  void file_finished(std::string_view) override {}
  void item_done() override {}

  std::atomic<std::uint64_t> found_bytes{0};
  std::atomic<std::uint64_t> total{0};

 private:
  std::atomic<std::uint64_t> bytes_{0};
};

// A finding as text: the name and outcome of a record, the name of a data file, "|" where a
// folder ends.
std::string as_text(const Finding& finding) {
  if (const Record* record = std::get_if<Record>(&finding)) {
    return record->name + ": " + std::string(outcome_word(record->outcome.outcome));
  }
  if (const JobPlace* place = std::get_if<JobPlace>(&finding)) return place->shown;
  return "|";
}

class Recorder final : public FindingSink {
 public:
  std::vector<std::string> seen;
  bool take(Finding finding) override {
    seen.push_back(as_text(finding));
    return true;
  }
};

class CensusTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    settings_.job = Job::stamp;
    // Three folders, a file of each size, and an inf file without its data file.
    for (const char* folder : {"tree/a/b", "tree/c"}) fs::create_directories(path(folder));
    write_file(path("tree/a/one"), "1");
    write_file(path("tree/a/b/two"), "22");
    write_file(path("tree/a/b/gone.bin.inf"), "00000000");
    write_file(path("tree/c/three"), "333");
    write_file(path("tree/c/four"), "4444");
    write_file(path("tree/top"), "55555");
    // The folder, and a file in it named again (found once).
    paths_ = {path("tree"), path("tree/top")};
  }

  std::vector<std::string> direct_search() {
    Recorder recorder;
    PathSearch search(settings_, recorder, 2);
    search.search(paths_, examine_path(io::Folder::working(), paths_.front()));
    return recorder.seen;
  }

  EngineSettings settings_;
  std::vector<std::string> paths_;
  static constexpr std::uint64_t kDataBytes = 1 + 2 + 3 + 4 + 5;
};

TEST_F(CensusTest, HandsOnWhatTheSearchFindsInOrderHoweverLittleItHolds) {
  const std::vector<std::string> expected = direct_search();
  // The records and data files found (every finding but the ends of folders).
  const auto files =
      static_cast<std::uint64_t>(expected.size() - static_cast<std::size_t>(std::count(
                                                       expected.begin(), expected.end(), "|")));
  ASSERT_EQ(files, 6U);  // five data files and the inf file without its own
  for (const Census::Limits limits :
       {Census::Limits{1, 1}, Census::Limits{2, 1}, Census::Limits{1000, 1000}}) {
    CountingProgress progress;
    Census census(settings_, progress, limits, 2);
    ExaminedPath first = examine_path(io::Folder::working(), paths_.front());
    census.start(paths_, first);
    std::vector<std::string> taken;
    while (auto finding = census.next()) taken.push_back(as_text(*finding));
    EXPECT_EQ(taken, expected) << limits.findings << " findings, " << limits.folders << " folders";
    EXPECT_EQ(progress.total, files);
    EXPECT_EQ(progress.found_bytes, kDataBytes);
  }
}

TEST_F(CensusTest, ARunThatEndsFirstLeavesNoCensusWaiting) {
  CountingProgress progress;
  {
    Census census(settings_, progress, Census::Limits{1, 1}, 2);
    ExaminedPath first = examine_path(io::Folder::working(), paths_.front());
    census.start(paths_, first);
    ASSERT_TRUE(census.next());
  }  // the census waits to hold more: ended here, it stops and its thread is joined
  EXPECT_EQ(progress.total, 0U);  // no total told of a search that did not finish
}

}  // namespace
}  // namespace lomvik
