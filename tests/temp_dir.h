// A fresh folder per test, removed afterwards, and whole-file helpers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#ifdef _WIN32
#include <process.h>
#define LOMVIK_TEST_PROCESS_ID _getpid()
#else
#include <unistd.h>
#define LOMVIK_TEST_PROCESS_ID getpid()
#endif

namespace lomvik::testing {

// Each test gets its own empty folder under the system temp directory, made in SetUp and removed
// with everything in it in TearDown.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Shared by every test in this process, so a test run more than once gets a new folder each
    // time.
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Of this process too: the unit tests run in several processes at once, one per kernel.
    std::string name = "lomvik-" + std::string(info->name()) + "-" +
                       std::to_string(LOMVIK_TEST_PROCESS_ID) + "-" + std::to_string(counter++);
    // A '/' in a test name would make a nested path, so it becomes '_'.
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir_ = std::filesystem::temp_directory_path() / name;
    // Clears anything left under the same name, so each test starts with an empty folder.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Takes a full path, not one under the folder; a file that cannot be opened is skipped without
  // an error.
  static void write_file(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  // Gives nullopt only when the file cannot be opened; an empty file gives an empty string.
  static std::optional<std::string> read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace lomvik::testing
