#include "cli/run.h"

#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "cli/entry.h"
#include "cli/messages.h"
#include "inf/file_crc.h"
#include "inf/inf_file.h"
#include "io/file.h"

namespace lomvik {

RunOptions parse_options(int argc, const char* const* argv) {
  RunOptions options;
  for (; options.file_index < argc; ++options.file_index) {
    const std::string_view argument = argv[options.file_index];
    if (argument == "-n") {
      options.new_inf = true;
    } else if (argument == "-i") {
      options.only_inf = true;
    } else if (argument == "-v") {
      options.view_only = true;
    } else {
      break;
    }
  }
  return options;
}

namespace {

struct DataCrc {
  CrcValue crc;
  io::FileId id;
};

// The CRC of every byte of the data file; empty when it cannot be opened, cannot be read to its
// end, or changes while it is read. A FIFO or a pipe named as the data file is waited for.
std::optional<DataCrc> data_crc(const std::string& data_name) {
  auto file = io::File::open(data_name, io::Access::read, io::Blocking::allowed);
  if (!file) return std::nullopt;
  const auto info = file->info();
  if (!info) return std::nullopt;
  ReadOptions options;
  options.change_check = ChangeCheck::strict;  // the CRC is stamped: a file in the making is not
  const FileCrc data = crc_of_file(*file, *info, 0, options);
  if (!data.ok()) return std::nullopt;
  if (info->kind == io::FileKind::regular) {
    // A file renamed over the name, or the name removed, while the old file was read: its CRC
    // belongs to no file of that name any more. The file read is still open, so its id is not
    // yet free to be taken by another.
    const auto now = io::Folder::working().stat(data_name);
    if (!now || now->id != info->id) return std::nullopt;
  }
  return DataCrc{data.crc, info->id};
}

// The data file's identity for a run that does not read it: the inf file must still not be it.
DataFileId data_file_id(const std::string& data_name) {
  const auto info = io::Folder::working().stat(data_name);
  return info ? DataFileId(info->id) : std::nullopt;
}

}  // namespace

namespace {

// The seal phase, after the stamp when there is one: the inf file is locked, stamped, and sealed
// (or its seal printed).
int inf_phase(const RunOptions& options, const std::string& data_name, DataFileId data_file,
              std::optional<CrcValue> stamp) {
  // Runs on one inf file take turns from the stamp to the seal, so that each leaves it sealed. A
  // run that writes follows no other user's link: in a folder that others may write, one could
  // lead it to any file.
  const bool writing = !options.view_only;
  InfTarget inf{inf_name_for(data_name), data_file, std::nullopt,
                writing ? io::Links::own_only : io::Links::follow};
  const auto lock = lock_inf(inf, writing ? io::LockKind::exclusive : io::LockKind::shared,
                             stamp && options.new_inf);
  if (!lock) return print_io_error();
  if (stamp) {
    const InfResult stamped =
        options.new_inf ? stamp_new_inf(inf, *stamp) : stamp_existing_inf(inf, *stamp);
    if (stamped != InfResult::ok) return print_io_error();
  }

  const InfCrc body = inf_body_crc(inf);
  if (body.result != InfResult::ok) return print_io_error();
  if (options.view_only) return print_crc(body.crc);
  if (seal_inf(inf, body.crc) != InfResult::ok) return print_io_error();
  return 0;
}

}  // namespace

namespace {

// The phase a run is in, for the message it ends with when memory runs out.
bool in_inf_phase = false;

void report_out_of_memory() {
  if (in_inf_phase) {
    print_io_error();
  } else {
    print_usage();
  }
}

}  // namespace

int run_command_line(int argc, const char* const* argv) {
  // Running out of memory fails the phase it happens in, like any other failure there.
  end_when_out_of_memory(report_out_of_memory, -1);
  const RunOptions options = parse_options(argc, argv);
  // An empty name (an unset shell variable) names no file, not a hidden ".inf" here.
  if (options.file_index >= argc || argv[options.file_index][0] == '\0') return print_usage();

  const std::string data_name = argv[options.file_index];
  DataFileId data_file;
  std::optional<CrcValue> stamp;
  // The data phase: the data CRC is printed, or stamped into the inf file.
  if (!options.only_inf) {
    const auto data = data_crc(data_name);
    if (!data) return print_usage();
    if (options.view_only) return print_crc(data->crc);
    data_file = data->id;
    stamp = data->crc;
  } else {
    data_file = data_file_id(data_name);
  }
  in_inf_phase = true;
  return inf_phase(options, data_name, data_file, stamp);
}

}  // namespace lomvik
