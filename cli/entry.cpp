#include "cli/entry.h"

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
