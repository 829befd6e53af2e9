// File access: opening files and folders, what kind of file a name is, reading and writing at
// offsets, advisory locks, making and replacing files whole, and folder listings. This header
// states what each operation does; what both platforms share is written once above them
// (file_common.cpp), and each platform's part lives in a file of its own (file_linux.cpp,
// file_windows.cpp).
//
// Every operation that can fail returns a Result (vocabulary/result.h). Errors are system error
// numbers with the values of <cerrno> on every platform, so that callers can name them (strerror)
// and compare them (ENOENT) without knowing the platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../vocabulary/result.h"
#include "path.h"

namespace lomvik::io {

enum class FileKind {
  regular,
  directory,
  block_device,
  character_device,
  fifo,
  socket,
  symbolic_link,  // only where links are not followed (folder listings)
  other,
};

// Names one file on one file system: two names with the same id are the same file.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

struct FileIdHash {
  std::size_t operator()(const FileId& id) const noexcept {
    return static_cast<std::size_t>(id.index * 0x9E3779B97F4A7C15ULL ^ id.device);
  }
};

struct FileInfo {
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;  // as the file system reports it; meaningful for regular files
  // Times in nanoseconds since 1970-01-01 UTC, as the file system keeps them (some only to the
  // second or two): the last change to the content, which its owner may set to any value, and the
  // last change to the content or to what the system keeps about the file, which only the clock
  // sets (0 where the system keeps none).
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  FileId id;
  std::uint64_t links = 1;  // the names the file has
  // Who owns the file and what it allows (POSIX; 0 on Windows).
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t permissions = 0;
};

enum class Access {
  read,    // an existing file, read only
  write,   // written; created when missing, but never cut: see File::resize
  update,  // an existing file, read and written in place; never created
};

// Whether opening may wait. A FIFO waits for its other end and some devices wait for a carrier;
// a name the caller does not trust to be a regular file is opened with never, its kind looked at
// before anything is read, and no read of it ever waits (one that would fails with EAGAIN).
enum class Blocking { allowed, never };

enum class LockKind { shared, exclusive };

// Whether opening a name that is a symbolic link follows it.
enum class Links {
  follow,
  // Only a link that belongs to the user running the program is followed; another user's link is
  // refused with the problem foreign_link (never with the system's EPERM, which an immutable file
  // gives), and nothing is created where it points. A program that writes where
  // others may plant links (a shared release folder) opens its outputs so.
  own_only,
};

// What File::watch_for_writers found.
enum class WriteWatch {
  watching,      // nobody has the file open for writing; an open for writing from now on is seen
  writers_open,  // some other open of the file may write to it
  unavailable,   // the system cannot tell (another user's file, a file system without leases)
};

// Owns one open file; the destructor closes it. Move-only.
class File {
 public:
  static Result<File> open(const std::string& name, Access access, Blocking blocking,
                           Links links = Links::follow);

  File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  Result<FileInfo> info() const;
  // Another handle of the same open file, closed on its own.
  Result<File> duplicate() const;

  // Reads at the current position and moves it on; fewer bytes than asked only at the end of the
  // file (0 there) or when no more are available yet from a pipe.
  Result<std::size_t> read(std::span<std::uint8_t> bytes);
  // Reads at offset without using the position; fewer bytes than asked only at the end.
  Result<std::size_t> read_at(std::span<std::uint8_t> bytes, std::uint64_t offset) const;
  // The same in one go, but only what the system holds in memory already: EWOULDBLOCK when the
  // bytes would first have to come from the disk, and fewer bytes than asked when only some are
  // there (Linux: RWF_NOWAIT). Where the system cannot tell, a plain read_at.
  Result<std::size_t> read_at_if_cached(std::span<std::uint8_t> bytes, std::uint64_t offset) const;
  // Writes every byte at offset.
  Result<void> write_at(std::span<const char> bytes, std::uint64_t offset);
  // Where the file's first byte lies on its disk, where the file system tells (Linux: FIEMAP): a
  // number that orders the files of one file system by their place on the disk. ENOTSUP where the
  // system cannot tell, ENODATA for a file that has no byte on the disk yet (empty, or not yet
  // written out).
  Result<std::uint64_t> physical_offset() const;
  // Sets the current position; fails on a pipe, a FIFO or a terminal.
  Result<std::uint64_t> seek(std::uint64_t offset);
  // The offset of the end of the file, as positioning there tells it (the size of a block device).
  Result<std::uint64_t> end_offset();
  // The error number that writing this file in place would meet, found without opening it for
  // writing (for a dry run): EPERM for a file made immutable or append-only, EROFS on a file system
  // mounted read-only, EACCES where its permissions keep this process out; 0 where none is known.
  int write_refusal() const;
  // Sets the file's time of last change to now (which its owner, or a user who may write it, may).
  Result<void> mark_modified_now();
  // Sets the file's time of last change to modified_ns (which its owner may).
  Result<void> set_modified(std::int64_t modified_ns);
  // Cuts or extends the file to length bytes.
  Result<void> resize(std::uint64_t length);
  // Takes an advisory lock on the whole file, held until the file is closed, waiting at most
  // patience while another holds one that conflicts (EWOULDBLOCK after that). Other processes that
  // lock the same file wait; those that do not are not stopped. A file system that has no locks
  // gives success, and the file is used all the same.
  Result<void> lock(LockKind kind, std::chrono::milliseconds patience);
  // For a file opened for reading: from now until it is closed, have the system tell of any open
  // of it for writing (Linux: a read lease, given back at once when a writer comes, so that the
  // writer is never held up). Only the file's owner, or a process allowed leases, may watch, and
  // only in a process that takes leases (take_leases_in_this_process): elsewhere, unavailable.
  WriteWatch watch_for_writers();
  // Whether a writer came since watch_for_writers() said watching.
  bool writer_came() const;
  // Forces what was written to the file onto the disk, and tells whether it could be stored.
  Result<void> sync();
  // Forces everything written to the file system that holds this file onto its disk, and tells of
  // any failure to store since the file was opened (Linux: syncfs). ENOSYS where the system cannot
  // (kSyncsFileSystems).
  Result<void> sync_file_system() const;
  // Closes the file; fails when anything written could not be stored.
  Result<void> close();

#ifdef _WIN32
  using Handle = void*;
  static constexpr Handle kNoHandle = nullptr;
#else
  using Handle = int;
  static constexpr Handle kNoHandle = -1;
#endif
  explicit File(Handle handle) noexcept : handle_(handle) {}
  // The system's handle, for the platform's own code.
  Handle native_handle() const noexcept { return handle_; }

 private:
  friend class Folder;
  // One attempt at the lock: true when it is held (or the file system has no locks), false when
  // another holds one that conflicts.
  Result<bool> try_lock(LockKind kind);

  Handle handle_;
};

// A file put in the place of another (Folder::replace_whole), open, and whether it has the old
// one's owner and group.
struct ReplacedFile {
  File file;
  bool ownership_kept = true;
};

struct FolderEntry {
  std::string name;
  // What the listing says the entry is, without following links; other when it does not say.
  FileKind kind = FileKind::other;
};

// An open folder, from which files and subfolders are opened by their names in it, so that no
// path grows longer than a name and a renamed parent does not redirect a walk. Move-only.
class Folder {
 public:
  // The working folder: names are taken as given, relative to it or absolute.
  static Folder working();
  // Opens a named folder; links are followed.
  static Result<Folder> open(const std::string& name);

  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // A subfolder; a link is not followed (ENOTDIR or ELOOP).
  Result<Folder> open_folder(const std::string& name) const;
  // The folder that holds this one.
  Result<Folder> open_parent() const;
  Result<FileInfo> info() const;
  // The error number that making a file in this folder would meet (as File::write_refusal).
  int write_refusal() const;
  // Every entry but "." and "..", in the order the system gives them.
  Result<std::vector<FolderEntry>> list() const;
  // What a name in this folder is; a link is followed unless told otherwise.
  Result<FileInfo> stat(const std::string& name, bool follow_links = true) const;
  Result<File> open_file(const std::string& name, Access access, Blocking blocking,
                         Links links = Links::follow) const;
  // Creates a new file under name holding content, which appears there whole, so that no reader
  // ever finds it half made (Linux: made without a name, then linked in; elsewhere, or where the
  // file system cannot, under a passing name, renamed into place without replacing anything; on a
  // file system that can do neither, made under its name and written at once). EEXIST when the
  // name exists, even as a dangling link: the caller opens what is there instead. The file stays
  // open for its maker.
  Result<File> create_whole(const std::string& name, std::string_view content) const;
  // Puts a new file holding content in the place of the file under name, which must be replaced
  // (its id), so that a reader finds the old file or the whole new one and never anything between,
  // and no other name of the old file (a hard link) sees the change. The new file keeps the old
  // one's owner, group, permissions, access ACL and user extended attributes as far as this
  // process may set them, and never gives more access than the old one did: where the owner or
  // the group cannot be kept (only root gives files away), the new owner and group get no more
  // than they had, and the ACL, whose entries name them, is not carried over. A name that is a
  // symbolic link (which links allows to follow) is followed, and the file is replaced where the
  // link leads. EEXIST when the name no longer leads to that file. The new file stays open.
  // (Windows puts no file in the place of one that is open, and the old file is open while it is
  // locked: there the content is written over the old file instead, which is cut to its length.)
  Result<ReplacedFile> replace_whole(const std::string& name, std::string_view content,
                                     const FileInfo& replaced, Links links) const;
  // Removes a file under a passing name (is_passing_name) that a run which was killed left behind,
  // when that is proven: it is a regular file of this user's (any, for root) with no other name,
  // it has not been written to for a minute, no process holds the lock that the maker of such a
  // file holds while it lives, and it holds nothing or what opens an inf file (a seal's digits).
  // True when it was removed (with dry_run, when it would have been); false when it is gone, or not
  // proven abandoned. Where the file system has no locks nothing is proven (and on Windows, where
  // files are made otherwise, nothing is removed).
  Result<bool> remove_abandoned(const std::string& name, bool dry_run) const;

 private:
  friend class PendingFile;
#ifdef _WIN32
  explicit Folder(std::string path) : path_(std::move(path)) {}
  std::string path_;  // UTF-8, with a trailing separator; empty for the working folder
#else
  explicit Folder(int fd) noexcept : fd_(fd) {}
  int fd_;
#endif
};

// A file made to take the place of another once it is whole, such as a report written as a run
// goes: until it is put in place, nothing is found under the name it is for but what was there
// before. On Linux it has no name at all until then (where the file system can make such files),
// so a run killed at any moment leaves nothing behind; elsewhere it has a passing name beside its
// place, removed when it is dropped. Move-only; dropping one that was not put in place removes it.
class PendingFile {
 public:
  // Begins a file for path, in path's folder (which must exist); path need not exist, and must not
  // name a folder (EISDIR). Created with the permissions a new file gets (0666 less the umask).
  static Result<PendingFile> begin(const std::string& path);

  PendingFile(PendingFile&& other) noexcept
      : folder_(std::move(other.folder_)),
        file_(std::move(other.file_)),
        name_(std::move(other.name_)),
        passing_(std::exchange(other.passing_, {})),
        placed_(std::exchange(other.placed_, true)) {}
  PendingFile& operator=(PendingFile&& other) noexcept = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  // The file, for writing at offsets.
  File& file() { return file_; }
  // Forces what was written onto the disk and puts the file in place of path, replacing what is
  // there (a link under that name is replaced itself, not followed). Once only.
  Result<void> put_in_place();

 private:
  PendingFile(Folder folder, File file, std::string name, std::string passing)
      : folder_(std::move(folder)),
        file_(std::move(file)),
        name_(std::move(name)),
        passing_(std::move(passing)) {}

  Folder folder_;
  File file_;
  std::string name_;     // its last name in folder_
  std::string passing_;  // the name it has until then; empty while it has none
  bool placed_ = false;
};

// Whether sync_file_system can force a whole file system onto its disk here.
#ifdef __linux__
inline constexpr bool kSyncsFileSystems = true;
#else
inline constexpr bool kSyncsFileSystems = false;
#endif

// The time, in nanoseconds since 1970-01-01 UTC, that the system would give a file changed now: it
// is taken from a clock that may run a little behind the precise one (Linux: the coarse clock, a
// scheduler tick).
std::int64_t file_time_now_ns();

// Whether the disk that holds the files of device (FileId::device) turns, so that reads at several
// places at once make it seek to and fro: true only where the system says so (Linux:
// /sys/dev/block/MAJOR:MINOR/queue/rotational, a partition's taken from its disk).
bool is_rotational(std::uint64_t device);

// How many files and folders this process may hold open at once.
std::size_t open_file_limit();

// Makes the standard streams safe for a run: one that is closed is opened on something that
// takes nothing (a device, or where no device can be opened, the reading end of a pipe), so that
// no file opened later takes its place and receives what was meant for the terminal; and a write to
// a closed pipe, or beyond the size limit of a file, fails with an error that the run reports,
// instead of ending the process by a signal. Called first in main.
void prepare_standard_streams();

// Lets File::watch_for_writers take leases (Linux), for whose breaks the system signals: a
// handler of SIGURG is installed for the whole process. Only a program that owns its process
// calls this; the library, which may live in any host process (whose runtime may use SIGURG of
// its own, as Go's does), installs no signal handler and takes no lease.
void take_leases_in_this_process();

enum class StandardStream { output, error };

// Whether the stream goes to a terminal (a console window on Windows), where a person reads it.
bool is_terminal(StandardStream stream);
// The width of that terminal in characters; 0 when it is not known.
std::size_t terminal_width(StandardStream stream);

}  // namespace lomvik::io
