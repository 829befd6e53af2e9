#include <lomvik/crc/crc16.h>
#include <lomvik/inf/inf_layout.h>
#include <lomvik/inf/one_file.h>
#include <lomvik/inf/words.h>

#include <cstdio>
#include <cstring>

int main(int, char** argv) {
  const char text[] = "abc";
  const lomvik::CrcValue crc =
      lomvik::crc_extend(0, {reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)});
  std::printf("%s %s\n", lomvik::format_crc(crc).c_str(), lomvik::inf_name_for("image").c_str());
  // This very program, read through the library, without writing anything.
  const lomvik::FileOutcome self =
      lomvik::stamp_file(argv[0], {lomvik::StampMode::show_data_crc, false, false});
  if (self.outcome != lomvik::Outcome::viewed || !self.data_crc) return 1;
  // A check of a file without an inf file names what is wrong.
  const lomvik::FileOutcome missing = lomvik::check_file(std::string(argv[0]) + ".nowhere");
  if (lomvik::reason_text(missing, "x") != "cannot read x: No such file or directory") return 1;
  return crc == 0x59D2 ? 0 : 1;
}
