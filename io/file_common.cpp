// File access written once for every platform, above each platform's own part.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "io/file.h"

namespace lomvik::io {

Result<void> File::lock(LockKind kind, std::chrono::milliseconds patience) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // Asked again after a pause that grows to 50 ms: a writing run holds its lock for a moment.
  std::chrono::milliseconds pause = 1ms;
  for (;;) {
    const auto held = try_lock(kind);
    if (!held) return Result<void>::failure(held.error());
    if (*held) return {};
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Result<void>::failure(EWOULDBLOCK);
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(pause, deadline - now));
    pause = std::min(pause * 2, 50ms);
  }
}

}  // namespace lomvik::io
