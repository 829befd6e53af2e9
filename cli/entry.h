// The process entry of each executable. On Windows the arguments are taken as UTF-16 and handed
// on as UTF-8, which the file functions turn back into UTF-16 names: a name in any script works.
// Elsewhere the standard streams are made safe first (io::prepare_standard_streams).
#pragma once

#include "io/file.h"

namespace lomvik {

// Out of memory, the program ends as it ends any failure: report() prints its message, what was
// printed before is written out, and the process ends with status. It needs no exception, which a
// process without memory may not even be able to make.
// Memory is set aside for report() and the last words, and given back before they are said.
void end_when_out_of_memory(void (*report)(), int status);
// What is said after report(), when memory runs out from then on (nullptr: nothing more).
void say_when_out_of_memory(void (*words)());

}  // namespace lomvik

#ifdef _WIN32
#include <string>
#include <vector>

namespace lomvik {

std::vector<std::string> utf8_arguments(int argc, const wchar_t* const* argv);

template <typename Run>
int run_with_utf8_arguments(int argc, const wchar_t* const* argv, Run run) {
  const std::vector<std::string> arguments = utf8_arguments(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  pointers.push_back(nullptr);
  return run(argc, pointers.data());
}

}  // namespace lomvik

#define LOMVIK_MAIN(run) \
  int wmain(int argc, wchar_t** argv) { return lomvik::run_with_utf8_arguments(argc, argv, run); }
#else
#define LOMVIK_MAIN(run)                       \
  int main(int argc, char** argv) {            \
    lomvik::io::prepare_standard_streams();    \
    lomvik::io::take_leases_in_this_process(); \
    return run(argc, argv);                    \
  }
#endif
