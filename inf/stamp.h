// Stamping one data file, in one call, in each of the modes of Lomvik and Lomvik-stamp: each byte
// written is what Lomvik writes for that file, under the same lock, with the same guarantees
// (never the data file itself, no change during the read, no write through another user's link, a
// bounded lock wait; Lomvik-stamp's modes read regular files only).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "../crc/crc16.h"
#include "../io/file.h"
#include "file_crc.h"

namespace lomvik {

enum class StampMode {
  // Lomvik-stamp's: what is written depends on what is found.
  update,  // create a missing inf file, update one whose data file was modified after it
  create,  // a new inf file for every data file, as Lomvik -n writes it
  reseal,  // only re-seal existing inf files, as Lomvik -i does; data files are not read
  // Lomvik's: whatever is found is written, in Lomvik's order (the stamp, then the seal), from a
  // data file of any kind (a pipe, a device) named by the user.
  lomvik_stamp,      // Lomvik FILE: bytes 0-7 of the existing inf file, then the seal
  lomvik_new,        // Lomvik -n FILE: a new inf file, or an existing one emptied, then the seal
  lomvik_reseal,     // Lomvik -i FILE: the seal of the existing inf file
  lomvik_view_data,  // Lomvik -v FILE: only the data CRC, nothing written
  lomvik_view_seal,  // Lomvik -i -v FILE: only the CRC a seal would write, nothing written
};

struct StampRequest {
  const io::Folder& folder;
  std::string data_name;  // in folder; the inf file's name is this with ".inf" appended
  StampMode mode = StampMode::update;
  // Write over a damaged, wrongly sealed or malformed inf file all the same (update).
  bool force = false;
  bool dry_run = false;  // write nothing; tell what would be done
  // Force each inf file written to the disk before it is closed (where its file system cannot be
  // made durable as a whole at the end of the run, on Windows).
  bool sync_each = false;
  // A listing that named the files regular files spares looking at them first.
  bool data_listed_regular = false;
  bool inf_listed_regular = false;
  bool inf_listed_missing = false;  // the listing holds no inf file: it is made, if it may be
  // The device of the folder that holds the data file's name, where the caller knows it: a new inf
  // file is made there.
  std::optional<std::uint64_t> folder_device = std::nullopt;
  std::atomic<std::uint64_t>* bytes_read = nullptr;  // every block of the data file is added here
  std::atomic<bool>* waited_for_disk = nullptr;      // set when a file had to come from the disk
  // Lomvik's modes: set once the data file is done with and the inf file's turn begins.
  std::atomic<bool>* inf_phase = nullptr;
};

enum class StampResult {
  created,
  updated,
  unchanged,
  resealed,
  damaged,        // the data CRC differs and the data file was not modified after its inf file
  seal_mismatch,  // the seal is wrong, the data CRC right
  malformed,      // shorter than 8 bytes, or bytes 0-7 not lowercase hexadecimal digits
  failed,         // something could not be read, written or locked
  viewed,         // Lomvik's views: the CRC asked for is there, nothing was written
};

enum class StampProblem {
  none,
  data_unreadable,   // read_problem and error tell why (or it is missing, or cannot be opened)
  data_not_regular,  // a folder, a FIFO, a device or a socket
  data_replaced,     // the name led to another file, or to none, once the data file was read
  inf_unreadable,    // read_problem and error tell why
  inf_not_regular,
  inf_is_data,       // the inf file is the data file under another name
  inf_locked,        // another process held its lock for longer than a run waits
  inf_foreign_link,  // a symbolic link that belongs to another user
  inf_unwritable,    // error tells why
  inf_replaced,      // the name led to another file than the one locked, once it was to be written
  no_inf_file,       // reseal, and there is none
  out_of_memory,
};

struct StampOutcome {
  StampResult result = StampResult::failed;
  StampProblem problem = StampProblem::none;
  FileCrcProblem read_problem = FileCrcProblem::none;
  int error = 0;
  // As found before the run: the inf file's fields and the CRC of its bytes 4 to the end, where
  // it was read and they were there.
  std::optional<CrcValue> seal;
  std::optional<CrcValue> inf_body_crc;
  std::optional<CrcValue> stamped_data_crc;
  std::optional<CrcValue> data_crc;  // once the data file was read
  // With a data CRC that differs from the stamped one: whether the data file's time of last change
  // is later than its inf file's.
  std::optional<bool> modified_after_stamp;
  std::uint64_t inf_size = 0;  // for a malformed inf file: the bytes it holds
  // The inf file was written (never with dry_run), on the file system of that device.
  bool written = false;
  std::uint64_t device = 0;
};

StampOutcome stamp_file(const StampRequest& request);

// Whether the problem is the data file's (Lomvik then prints its usage message) rather than the
// inf file's.
bool is_data_problem(StampProblem problem);

}  // namespace lomvik
