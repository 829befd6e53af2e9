// The status line of a long run: kept on standard error, redrawn in place a few times a second,
// and cleared before every result line and at the end, so that the terminal shows exactly what a
// redirected run prints.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/progress.h"

namespace lomvik {

class ProgressLine final : public ProgressObserver {
 public:
  // program: the name the line starts with; width: the terminal's width in characters (0 when
  // unknown). Starts redrawing at once.
  ProgressLine(std::string_view program, std::size_t width);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine();

  // Stops redrawing and clears the line for good; results may still be printed.
  void stop();

  std::atomic<std::uint64_t>& bytes_read() override { return bytes_read_; }
  bool wants_sizes() const override { return true; }
  void file_found(std::uint64_t size) override {
    total_bytes_.fetch_add(size, std::memory_order_relaxed);
  }
  void set_total(std::uint64_t files) override;
  // The line shows the files being worked on.
  void file_started(std::string_view name) override;
  void file_finished(std::string_view name) override;
  void item_done() override { files_done_.fetch_add(1, std::memory_order_relaxed); }
  // Writes a result line to standard output, with the status line out of its way; false when it
  // could not be written (errno tells why).
  bool print(std::string_view line);

  struct State {
    std::uint64_t files_done = 0;
    std::uint64_t total_files = 0;  // 0 until the search has found every file
    std::uint64_t bytes = 0;
    std::uint64_t total_bytes = 0;  // the same
    double seconds = 0;
  };
  // Shows the limits of a run with a state on the line: bytes (0: none) and seconds (0: none).
  void set_limits(std::uint64_t bytes, std::int64_t seconds);
  // The text of the line, cut to fit width (for the tests); limits as set_limits words them.
  static std::string compose(std::string_view program, const State& state,
                             const std::vector<std::string>& current, std::size_t width,
                             std::string_view limits = {});
  // How the line words the limits: "limit 100.0 MiB, 15 min 0 s"; empty without any.
  static std::string limits_text(std::uint64_t bytes, std::int64_t seconds);

 private:
  void redraw_until_stopped();  // on the drawing thread
  void draw();                  // with mutex_ held
  void clear();                 // with mutex_ held

  const std::string program_;
  std::string limits_;  // with mutex_ held
  const std::size_t width_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> bytes_read_{0};
  std::atomic<std::uint64_t> files_done_{0};
  std::atomic<std::uint64_t> total_{0};
  std::atomic<std::uint64_t> total_bytes_{0};
  std::mutex mutex_;
  std::condition_variable stop_requested_;
  bool stopping_ = false;
  std::vector<std::string> current_;  // the files being worked on, guarded by mutex_
  std::size_t shown_ = 0;             // the width of the line on screen; 0 when there is none
  std::thread drawer_;
};

}  // namespace lomvik
