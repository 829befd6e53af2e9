// The library in a host process that is not its own: it installs no signal handler and leaves the
// host's handlers and signal mask as it found them. A Go runtime preempts its threads with SIGURG,
// a Python program or a JVM may handle it too; the library's reads must not take it over.
#include <gtest/gtest.h>
#include <lomvik.h>
#include <signal.h>

#include <atomic>
#include <string>

#include "temp_dir.h"

namespace {

std::atomic<int> host_signals{0};

extern "C" void host_handler(int) { host_signals.fetch_add(1); }

class HostProcessTest : public lomvik::testing::TempDirTest {};

TEST_F(HostProcessTest, TheHostsSignalHandlersAndMaskStayItsOwn) {
  struct sigaction host {};
  host.sa_handler = host_handler;
  sigemptyset(&host.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGURG, &host, &before), 0);
  sigset_t mask_before;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &mask_before), 0);

  // Files just written and stamped at once: the reads that must see content stand still, where a
  // program of the tool's own would take a lease, and a folder run's threads.
  for (const char* name : {"a", "b", "c"}) write_file(path(name), "abc");
  lomvik_result result;
  lomvik_result_init(&result);
  ASSERT_EQ(lomvik_stamp(path("a").c_str(), nullptr, &result), LOMVIK_DONE);
  EXPECT_EQ(result.outcome, LOMVIK_OUTCOME_CREATED);
  const std::string folder = path("");
  const char* paths[] = {folder.c_str()};
  lomvik_summary summary;
  lomvik_summary_init(&summary);
  EXPECT_EQ(lomvik_stamp_tree(paths, 1, nullptr, nullptr, nullptr, &summary), LOMVIK_DONE);

  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGURG, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, host_handler);
  sigset_t mask_after;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &mask_after), 0);
  for (int signal = 1; signal < NSIG; ++signal) {
    EXPECT_EQ(sigismember(&mask_after, signal), sigismember(&mask_before, signal)) << signal;
  }
  const int seen = host_signals.load();
  ASSERT_EQ(raise(SIGURG), 0);
  EXPECT_EQ(host_signals.load(), seen + 1);
  sigaction(SIGURG, &before, nullptr);
}

}  // namespace
