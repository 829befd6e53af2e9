// The shell patterns of --exclude.
#include "engine/pattern.h"

#include <gtest/gtest.h>

namespace lomvik {
namespace {

TEST(ShellMatch, StarsQuestionMarksSetsAndEscapes) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } const cases[] = {
      {"*.map", "image.map", true},
      {"*.map", "image.map.inf", false},
      {"*.map", ".map", true},
      {"image.?in", "image.bin", true},
      {"image.?in", "image.in", false},
      {"[abc]*", "boot.bin", true},
      {"[abc]*", "dump.bin", false},
      {"[!abc]*", "dump.bin", true},
      {"[^abc]*", "boot.bin", false},
      {"img[0-9].bin", "img7.bin", true},
      {"img[0-9].bin", "imgx.bin", false},
      {"[]]x", "]x", true},  // a "]" first in a set is one of its characters
      {"a[b", "a[b", true},  // a "[" that opens no set is itself
      {"*", "", true},
      {"", "x", false},
      {"build/*", "build/sub/deep.bin", true},  // a "*" goes across folders
      {"*/tmp.bin", "a/b/tmp.bin", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyyd", false},
#ifdef _WIN32
      {"*.MAP", "image.map", true},  // Windows names do not tell case apart
      {"build/*", "build\\x.bin", true},
#else
      {"*.MAP", "image.map", false},
      {"\\*.bin", "*.bin", true},  // a backslash takes the next character as it is
      {"\\*.bin", "x.bin", false},
#endif
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
  }
}

}  // namespace
}  // namespace lomvik
