#include "cli/entry.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

namespace lomvik {

namespace {

void (*memory_report)() = nullptr;
std::atomic<void (*)()> last_words{nullptr};
int memory_status = 2;
// Set aside at the start, and given back when memory runs out, so that the last words can be made.
void* set_aside = nullptr;
constexpr std::size_t kSetAside = std::size_t{1} << 20;

void out_of_memory() {
  // The first thread to run out ends the process; one that runs out while it is ending it (the
  // last words did not fit) ends it at once, and any other waits for the end.
  static std::atomic<bool> ending{false};
  thread_local bool this_thread_ends = false;
  if (this_thread_ends) std::_Exit(memory_status);
  if (ending.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  this_thread_ends = true;
  std::free(set_aside);
  set_aside = nullptr;
  if (memory_report != nullptr) memory_report();
  if (void (*words)() = last_words.load()) words();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(memory_status);
}

}  // namespace

void end_when_out_of_memory(void (*report)(), int status) {
  memory_report = report;
  memory_status = status;
  if (set_aside == nullptr) set_aside = std::malloc(kSetAside);
  std::set_new_handler(out_of_memory);
}

void say_when_out_of_memory(void (*words)()) { last_words = words; }

}  // namespace lomvik

#ifdef _WIN32
#include "io/path.h"

namespace lomvik {

std::vector<std::string> utf8_arguments(int argc, const wchar_t* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(io::narrow(argv[i]));
  return arguments;
}

}  // namespace lomvik
#endif
