// What the folder programs print: JSON strings for any name, and the status line cut to the
// terminal.
#include "engine/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/progress_line.h"
#include "vocabulary/words.h"

namespace lomvik {
namespace {

TEST(JsonString, EscapesWhatJsonNeedsAndKeepsEveryByte) {
  struct Case {
    std::string text;
    std::string json;
  } const cases[] = {
      {"rel/image.bin", R"("rel/image.bin")"},
      {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
      {"tab\there\nline\r\x01\x1f\x7f", R"("tab\there\nline\r\u0001\u001f\u007f")"},
      {"données データ 😀", "\"données データ 😀\""},
      // Bytes that are not UTF-8, each on its own: a stray byte, an overlong form, a surrogate,
      // a sequence cut short, a value beyond U+10FFFF.
      {"bad\xff", R"("bad\udcff")"},
      {"\xc0\xaf", R"("\udcc0\udcaf")"},
      {"\xed\xa0\x80", R"("\udced\udca0\udc80")"},
      {"\xe2\x82", R"("\udce2\udc82")"},
      {"\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},
      {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
      // Allowed in JSON as they stand, but a C1 control is a line end or a terminal's control
      // introducer, and U+2028 and U+2029 end lines for some readers.
      {"next\xc2\x85line \xc2\x9b[2J \xc2\x80", R"("next\u0085line \u009b[2J \u0080")"},
      {"sep\xe2\x80\xa8par\xe2\x80\xa9", R"("sep\u2028par\u2029")"},
      {"no\xc2\xa0-break \xe2\x80\xa7", "\"no\xc2\xa0-break \xe2\x80\xa7\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.json;
}

TEST(EscapeName, OneFileIsOneLineOnAnyTerminal) {
#ifdef _WIN32
  const std::string backslash = "a\\b";
#else
  const std::string backslash = "a\\\\b";
#endif
  struct Case {
    std::string name;
    std::string shown;
  } const cases[] = {
      {"rel/image.bin", "rel/image.bin"},
      {"a\\b", backslash},
      {"two\nlines\r\t\x01\x7f", "two\\nlines\\r\\t\\x01\\x7f"},
      // C1 controls, as both of their bytes: U+0085 ends a line, U+009B starts a control sequence.
      {"next\xc2\x85line \xc2\x9b[2J", "next\\xc2\\x85line \\xc2\\x9b[2J"},
      // A byte 0x80-0x9F on its own, not part of a UTF-8 sequence, is an 8-bit control; and every
      // byte that is not part of a UTF-8 sequence goes out escaped: a stray byte, a sequence cut
      // short, an encoded surrogate, an overlong form.
      {"raw \x9b[2J \x85 \xe2\x9b", "raw \\x9b[2J \\x85 \\xe2\\x9b"},
      {"bad\xff \xc2"
       "A \xc2",
       "bad\\xff \\xc2"
       "A \\xc2"},
      {"sur\xed\xa0\x80 over\xc0\xaf", "sur\\xed\\xa0\\x80 over\\xc0\\xaf"},
      // Everything else stays: other characters whose bytes fall in 0x80-0x9F.
      {"no\xc2\xa0-break \xe2\x82\xac \xc3\x85", "no\xc2\xa0-break \xe2\x82\xac \xc3\x85"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_name(c.name), c.shown) << c.shown;
}

TEST(ProgressLine, CountsFilesAndBytesAndTellsWhatIsLeft) {
  using State = ProgressLine::State;
  const std::vector<std::string> one{"release/images/firmware.bin"};
  const std::vector<std::string> none;
  struct Case {
    const char* what;
    State state;
    const std::vector<std::string>& current;
    std::string line;
  } const cases[] = {
      {"while the search goes on: no totals",
       {3, 0, 100, 0, 0},
       none,
       "Lomvik-check: 3 files, 100 B"},
      {"a rate once time has passed, the files in progress",
       {12, 0, 5 << 20, 0, 2.0},
       one,
       "Lomvik-check: 12 files, 5.0 MiB, 2.5 MiB/s: release/images/firmware.bin"},
      {"the totals once the search is over; no estimate before a second",
       {12, 340, 5 << 20, 20 << 20, 0.5},
       one,
       "Lomvik-check: 12 of 340 files, 5.0 MiB of 20.0 MiB (25%), 10.0 MiB/s: "
       "release/images/firmware.bin"},
      {"a percentage and the time left",
       {12, 340, 5 << 20, 20 << 20, 2.0},
       none,
       "Lomvik-check: 12 of 340 files, 5.0 MiB of 20.0 MiB (25%), 2.5 MiB/s, 6 s left"},
      {"minutes left",
       {1, 2, 1 << 20, 201 << 20, 1.0},
       none,
       "Lomvik-check: 1 of 2 files, 1.0 MiB of 201.0 MiB (0%), 1.0 MiB/s, 3 min 20 s left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressLine::compose("Lomvik-check", c.state, c.current, 200), c.line) << c.what;
  }
  // A run with limits shows them.
  EXPECT_EQ(ProgressLine::limits_text(0, 0), "");
  EXPECT_EQ(ProgressLine::compose("Lomvik-check", {3, 0, 100, 0, 0}, none, 200,
                                  ProgressLine::limits_text(std::uint64_t{100} << 20, 900)),
            "Lomvik-check: 3 files, 100 B (limit 100.0 MiB, 15 min 0 s)");
  // Several files at once, the oldest first.
  EXPECT_EQ(ProgressLine::compose("Lomvik-stamp", {1, 0, 10, 0, 0}, {"a.bin", "b.bin"}, 80),
            "Lomvik-stamp: 1 files, 10 B: a.bin, b.bin");
}

TEST(ProgressLine, FitsTheTerminalAndKeepsTheEndOfTheName) {
  const ProgressLine::State state{12, 340, 5 << 20, 0, 2.0};
  // Katakana take two columns each; a byte that is not UTF-8 is shown as one mark, at most two
  // columns wide.
  const auto columns_on_screen = [](std::string_view line) {
    std::size_t columns = 0;
    for (std::size_t at = 0; at < line.size();) {
      const auto byte = static_cast<unsigned char>(line[at]);
      if (byte < 0x80) {
        columns += 1;
        at += 1;
      } else if (byte == 0xE3) {
        columns += 2;
        at += 3;
      } else {
        columns += 2;
        at += 1;
      }
    }
    return columns;
  };
  for (const char* name :
       {"release/images/ファームウェア.bin", "release/\xff\xfe\x80 images/fw.bin",
        "ファームウェアファームウェアファームウェアファームウェア"}) {
    for (std::size_t width = 1; width <= 90; ++width) {
      const std::string line = ProgressLine::compose("Lomvik-check", state, {name}, width);
      EXPECT_LE(columns_on_screen(line), width - 1) << name << " at " << width;
    }
  }
  EXPECT_EQ(ProgressLine::compose("Lomvik-check", state, {"release/images/firmware.bin"}, 70),
            "Lomvik-check: 12 of 340 files, 5.0 MiB, 2.5 MiB/s: ...es/firmware.bin");
}

}  // namespace
}  // namespace lomvik
