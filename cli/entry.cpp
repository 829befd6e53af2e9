#include "cli/entry.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace lomvik {

namespace {

void (*memory_report)() = nullptr;
int memory_status = 2;

void out_of_memory() {
  if (memory_report != nullptr) memory_report();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(memory_status);
}

}  // namespace

void end_when_out_of_memory(void (*report)(), int status) {
  memory_report = report;
  memory_status = status;
  std::set_new_handler(out_of_memory);
}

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
