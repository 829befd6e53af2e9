// The inf file on disk (its layout: inf_layout.h): locking it, reading its fields, and writing it
// so that a reader, and a run killed at any moment, finds the old file or the whole new one, and
// no other name of the file (a hard link) ever sees a change.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "../crc/crc16.h"
#include "../io/file.h"
#include "../vocabulary/inf_layout.h"
#include "../vocabulary/problem.h"

namespace lomvik {

// How long a run waits for a lock that another process holds on an inf file before it gives up:
// a run that writes the inf file holds its lock only for a moment.
inline constexpr std::chrono::seconds kInfLockPatience{10};

// What an inf file holds, from one pass over it.
struct InfContent {
  std::uint64_t length = 0;
  std::array<std::uint8_t, kInfFieldsLength> head{};  // its first bytes, as many as it holds
  std::optional<CrcValue> seal;         // bytes 0-3, when they are four lowercase hex digits
  std::optional<CrcValue> stored_data;  // bytes 4-7, the same way
  CrcValue body_crc = 0;                // the CRC of bytes 4 to the end (0 for 4 bytes or fewer)

  // At least the two fields, both of them CRCs as the tool writes them.
  bool well_formed() const { return holds_fields(length) && seal && stored_data; }
  bool sealed() const { return seal && *seal == body_crc; }
};

// Reads a whole inf file, to the size it reports (under the lock the caller holds, which keeps
// writers out); sets waited_for_disk, when given, if it had to be waited for from the disk.
Result<InfContent> read_inf_content(io::File& file, const io::FileInfo& info,
                                    std::atomic<bool>* waited_for_disk = nullptr);

// Where an inf file is, and how it may be reached.
struct InfPlace {
  const io::Folder& folder;
  std::string name;  // in folder
  // A run that writes follows a symbolic link only when it is the user's own: in a folder that
  // others may write, another user's link could lead it to any file.
  io::Links links = io::Links::follow;
  bool listed_regular = false;  // a listing named it a regular file
};

struct LockedInf {
  io::File file;
  io::FileInfo info;
};

// Opens the inf file and locks it, waiting at most kInfLockPatience for another process's lock.
// It must be a regular file, and not the data file (data_id) under another name. An exclusive lock
// is held on the very file the name leads to once it is locked: a file that another run put in
// its place meanwhile is opened again. A missing inf file fails with read_failed and ENOENT.
Result<LockedInf> lock_inf(const InfPlace& place, io::LockKind kind,
                           const std::optional<io::FileId>& data_id);

// Makes a new inf file holding text, whole under its name; or, where the name is the user's own
// link to where nothing is yet, where the link leads (through_link, when given, tells which).
// cannot_write with EEXIST when there is a file under the name: another run made it meanwhile.
Result<io::File> create_inf(const InfPlace& place, std::string_view text,
                            bool* through_link = nullptr);

// Writes text over the start of the locked inf file, the rest kept; with whole, text is all that
// it holds afterwards. A file with other names, or one that would have to be cut, gets a new file
// in its place (which says whether it could be given the old one's owner and group); otherwise the
// text goes in with one write. replaced when the name no longer leads to the file locked.
Result<io::ReplacedFile> rewrite_inf(const InfPlace& place, const LockedInf& locked,
                                     std::string_view text, bool whole);
// What a dry run foretells of create_inf and rewrite_inf, without writing or opening anything for
// writing: the failure they would meet where the system would refuse the write (a folder or file
// that this process may not write, a read-only file system, an immutable or append-only file).
Result<void> could_create_inf(const InfPlace& place);
Result<void> could_rewrite_inf(const InfPlace& place, const LockedInf& locked, std::size_t length,
                               bool whole);

// Waits, if need be, until a file written from now on gets a time of last change that is later
// than modified_ns at the resolution the file system keeps (to the second or two on some), so
// that a stamp's time always tells whether its data file changed after it. Only a time within the
// current tick of the clock is waited for; one further ahead (another machine's clock, an archive
// restored with its times) is left to keep_later_than.
void wait_until_later_than(std::int64_t modified_ns);

// After a stamp is written: where the clock has not yet passed modified_ns (a data file dated
// ahead of it), the file gets the first time later than it that the file system keeps, so that
// damage found later is not taken for a change. Where the time cannot be set (a file that is not
// the user's own), it stays as the write left it.
void keep_later_than(io::File& file, std::int64_t modified_ns);

// A new inf file's whole content, sealed: the seal, the data CRC and a line feed.
std::string sealed_new_inf(CrcValue data_crc);

// Bytes 0-7 of an inf file with that content once new_data is stamped into it and it is sealed:
// the seal and the data CRC, the rest of the file kept (a file too short to hold them grows to
// kInfFieldsLength).
std::string sealed_fields(const InfContent& content, CrcValue new_data);

// The seal of an inf file with that content: four digits over its bytes 0-3 (a file shorter than
// 4 bytes grows to 4).
std::string seal_of(const InfContent& content);

}  // namespace lomvik
