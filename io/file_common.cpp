// File access written once for every platform, above each platform's own part.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "io/file.h"

namespace lomvik::io {

namespace {

// A lock that another holds is asked for again after a pause that starts at 1 ms and doubles up to
// 50 ms: a writing run holds its lock for a moment, so the first tries come quickly, and a longer
// wait costs a few wake-ups a second.
constexpr std::chrono::milliseconds kFirstLockPause{1};
constexpr std::chrono::milliseconds kLongestLockPause{50};

}  // namespace

Result<void> File::lock(LockKind kind, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::chrono::milliseconds pause = kFirstLockPause;
  for (;;) {
    const auto held = try_lock(kind);
    if (!held) return Result<void>::failure(held.error());
    if (*held) return {};
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Result<void>::failure(EWOULDBLOCK);
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestLockPause);
  }
}

}  // namespace lomvik::io
