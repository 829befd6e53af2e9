// File access on Windows. Implementation here must contain only Windows specific code.
//
// Names arrive as UTF-8 and are opened through the wide API, so that a name in any script works.
// Files are opened with every kind of sharing, as the C library opens them, so that the tool's
// own opens of one file and other programs' never shut each other out.
#include <windows.h>
// After windows.h:
#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "io/file.h"

namespace lomvik::io {

namespace {

// The error numbers of <cerrno> for the system's own, as the C library maps them.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    default:
      return EIO;
  }
}

int last_error() { return errno_of(GetLastError()); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A handle for looking at a file or folder, not for reading it.
HANDLE open_for_info(const std::string& name, bool follow_links) {
  const std::wstring wide = widen(name.empty() ? "." : name);
  if (wide.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags,
                     nullptr);
}

// Windows counts time in 100 ns ticks since 1601-01-01 UTC.
constexpr std::int64_t kNanosecondsPerTick = 100;
constexpr std::int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;

std::int64_t nanoseconds_of_ticks(std::int64_t ticks) {
  return ticks == 0 ? 0 : (ticks - kTicksFrom1601To1970) * kNanosecondsPerTick;
}

std::int64_t nanoseconds_of(FILETIME time) {
  return nanoseconds_of_ticks(static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime));
}

// A handle opened with its links followed is never itself a link, whatever attributes it has.
Result<FileInfo> info_of_handle(HANDLE handle, bool links_not_followed) {
  FileInfo info;
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      info.kind = FileKind::character_device;
      return info;
    case FILE_TYPE_PIPE:
      info.kind = FileKind::fifo;
      return info;
    case FILE_TYPE_DISK:
      break;
    default:
      if (GetLastError() != NO_ERROR) return Result<FileInfo>::failure(last_error());
      return info;
  }
  BY_HANDLE_FILE_INFORMATION data{};
  if (!GetFileInformationByHandle(handle, &data)) return Result<FileInfo>::failure(last_error());
  if (links_not_followed && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    info.kind = FileKind::symbolic_link;
  } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.kind = FileKind::directory;
  } else {
    info.kind = FileKind::regular;
  }
  info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.modified_ns = nanoseconds_of(data.ftLastWriteTime);
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    info.changed_ns = nanoseconds_of_ticks(basic.ChangeTime.QuadPart);
  }
  info.id = {data.dwVolumeSerialNumber,
             (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
  info.links = data.nNumberOfLinks;
  return info;
}

Result<FileInfo> info_of_name(const std::string& name, bool follow_links) {
  const HANDLE handle = open_for_info(name, follow_links);
  if (handle == INVALID_HANDLE_VALUE) return Result<FileInfo>::failure(last_error());
  auto info = info_of_handle(handle, !follow_links);
  CloseHandle(handle);
  return info;
}

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

// The most one ReadFile or WriteFile call is asked for: its count is a DWORD, and 1 GiB keeps well
// inside that while a call still moves far more than it costs; a larger transfer takes more calls.
constexpr DWORD kMaxTransfer = 1U << 30;

// Whether the object behind handle belongs to the user this process runs as.
bool owned_by_this_user(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool same = false;
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      same = EqualSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, owner) != 0;
    }
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return same;
}

// Whether name may be opened under links: it is no symbolic link, or one of this user's.
bool link_allowed(const std::wstring& wide, Links links) {
  if (links == Links::follow) return true;
  const HANDLE handle = CreateFileW(
      wide.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return true;  // nothing there yet: the open says what
  FILE_ATTRIBUTE_TAG_INFO tag{};
  const bool is_link =
      GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      tag.ReparseTag == IO_REPARSE_TAG_SYMLINK;
  const bool allowed = !is_link || owned_by_this_user(handle);
  CloseHandle(handle);
  return allowed;
}

// Another user's link, where only the user's own are followed: a refusal of the tool's own, told
// apart from the system's refusals.
const Failure kRefusedLink{Problem::foreign_link, 0};

}  // namespace

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      wide.data(), length);
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string narrowed(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrowed.data(),
                      length, nullptr, nullptr);
  return narrowed;
}

// --- File ---------------------------------------------------------------------------------------

Result<File> File::open(const std::string& name, Access access, Blocking, Links links) {
  const std::wstring wide = widen(name);
  if (wide.empty()) return Result<File>::failure(ENOENT);
  if (!link_allowed(wide, links)) return kRefusedLink;
  DWORD desired = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (access) {
    case Access::read:
      break;
    case Access::write:
      desired = GENERIC_WRITE;
      disposition = OPEN_ALWAYS;
      break;
    case Access::update:
      desired = GENERIC_READ | GENERIC_WRITE;
      break;
  }
  // Opening a pipe or a device here never waits for its other end.
  const HANDLE handle = CreateFileW(wide.c_str(), desired, kShareAll, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Result<File>::failure(last_error());
  return File(handle);
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

File::~File() {
  if (handle_ != kNoHandle) CloseHandle(handle_);
}

Result<FileInfo> File::info() const { return info_of_handle(handle_, false); }

Result<File> File::duplicate() const {
  HANDLE copy = nullptr;
  const HANDLE process = GetCurrentProcess();
  if (!DuplicateHandle(process, handle_, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return Result<File>::failure(last_error());
  }
  return File(copy);
}

Result<std::size_t> File::read(std::span<std::uint8_t> bytes) {
  DWORD got = 0;
  const auto wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kMaxTransfer));
  if (!ReadFile(handle_, bytes.data(), wanted, &got, nullptr)) {
    // The writer of a pipe has closed it: its end.
    if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return 0;
    return Result<std::size_t>::failure(last_error());
  }
  return static_cast<std::size_t>(got);
}

Result<std::size_t> File::read_at(std::span<std::uint8_t> bytes, std::uint64_t offset) const {
  std::size_t total = 0;
  while (total < bytes.size()) {
    OVERLAPPED overlapped = at_offset(offset + total);
    DWORD got = 0;
    const auto wanted =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size() - total, kMaxTransfer));
    if (!ReadFile(handle_, bytes.data() + total, wanted, &got, &overlapped)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return Result<std::size_t>::failure(last_error());
    }
    if (got == 0) break;
    total += got;
  }
  return total;
}

Result<std::size_t> File::read_at_if_cached(std::span<std::uint8_t> bytes,
                                            std::uint64_t offset) const {
  return read_at(bytes, offset);
}

Result<std::uint64_t> File::physical_offset() const {
  return Result<std::uint64_t>::failure(ENOTSUP);
}

Result<void> File::write_at(std::span<const char> bytes, std::uint64_t offset) {
  std::size_t total = 0;
  while (total < bytes.size()) {
    OVERLAPPED overlapped = at_offset(offset + total);
    DWORD put = 0;
    const auto wanted =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size() - total, kMaxTransfer));
    if (!WriteFile(handle_, bytes.data() + total, wanted, &put, &overlapped))
      return Result<void>::failure(last_error());
    if (put == 0) return Result<void>::failure(EIO);
    total += put;
  }
  return {};
}

Result<std::uint64_t> File::seek(std::uint64_t offset) {
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<LONGLONG>(offset);
  LARGE_INTEGER at{};
  if (GetFileType(handle_) != FILE_TYPE_DISK ||
      !SetFilePointerEx(handle_, distance, &at, FILE_BEGIN)) {
    return Result<std::uint64_t>::failure(ESPIPE);
  }
  return static_cast<std::uint64_t>(at.QuadPart);
}

Result<std::uint64_t> File::end_offset() {
  LARGE_INTEGER end{};
  if (GetFileType(handle_) != FILE_TYPE_DISK || !SetFilePointerEx(handle_, {}, &end, FILE_END)) {
    return Result<std::uint64_t>::failure(ESPIPE);
  }
  return static_cast<std::uint64_t>(end.QuadPart);
}

int File::write_refusal() const {
  // A read-only file is refused even to its owner.
  BY_HANDLE_FILE_INFORMATION about{};
  if (GetFileInformationByHandle(handle_, &about) &&
      (about.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return EACCES;
  }
  return 0;
}

int Folder::write_refusal() const { return 0; }

Result<void> File::mark_modified_now() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  if (!SetFileTime(handle_, nullptr, nullptr, &now)) return Result<void>::failure(last_error());
  return {};
}

Result<void> File::set_modified(std::int64_t modified_ns) {
  const auto ticks = static_cast<std::uint64_t>(modified_ns / 100 + kTicksFrom1601To1970);
  FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFFU), static_cast<DWORD>(ticks >> 32)};
  if (!SetFileTime(handle_, nullptr, nullptr, &time)) return Result<void>::failure(last_error());
  return {};
}

Result<void> File::resize(std::uint64_t length) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end)) {
    return Result<void>::failure(last_error());
  }
  return {};
}

Result<bool> File::try_lock(LockKind kind) {
  // Windows locks keep other handles from reading and writing the bytes they cover, even this
  // process's own. One byte far beyond any content is locked: whoever locks the same byte waits,
  // and the content stays open to every handle.
  const DWORD flags =
      (kind == LockKind::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY;
  OVERLAPPED overlapped = at_offset(UINT64_MAX - 1);
  if (LockFileEx(handle_, flags, 0, 1, 0, &overlapped)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return true;
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return false;
  return Result<bool>::failure(errno_of(error));
}

WriteWatch File::watch_for_writers() { return WriteWatch::unavailable; }

bool File::writer_came() const { return false; }

Result<void> File::sync() {
  if (!FlushFileBuffers(handle_)) return Result<void>::failure(last_error());
  return {};
}

Result<void> File::sync_file_system() const { return Result<void>::failure(ENOSYS); }

Result<void> File::close() {
  const HANDLE handle = std::exchange(handle_, kNoHandle);
  if (!CloseHandle(handle)) return Result<void>::failure(last_error());
  return {};
}

// --- Folder -------------------------------------------------------------------------------------

bool is_rotational(std::uint64_t) { return false; }

Folder Folder::working() { return Folder(std::string()); }

Result<Folder> Folder::open(const std::string& name) {
  const auto info = info_of_name(name, true);
  if (!info) return Result<Folder>::failure(info.error());
  if (info->kind != FileKind::directory) return Result<Folder>::failure(ENOTDIR);
  std::string path = name;
  if (!path.empty() && !is_separator(path.back())) path += '\\';
  return Folder(std::move(path));
}

Folder::Folder(Folder&& other) noexcept : path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  path_ = std::move(other.path_);
  return *this;
}

Folder::~Folder() = default;

Result<Folder> Folder::open_folder(const std::string& name) const {
  const auto info = info_of_name(path_ + name, false);
  if (!info) return Result<Folder>::failure(info.error());
  if (info->kind == FileKind::symbolic_link) return Result<Folder>::failure(ELOOP);
  if (info->kind != FileKind::directory) return Result<Folder>::failure(ENOTDIR);
  return Folder(path_ + name + '\\');
}

Result<Folder> Folder::open_parent() const {
  // Windows takes ".." by the letters of a name, so cutting off the last name is the same.
  std::size_t end = path_.size();
  if (end > 0 && is_separator(path_[end - 1])) --end;
  while (end > 0 && !is_separator(path_[end - 1])) --end;
  if (end == 0) return Folder(path_ + "..\\");
  return Folder(path_.substr(0, end));
}

Result<FileInfo> Folder::info() const { return info_of_name(path_, true); }

Result<std::vector<FolderEntry>> Folder::list() const {
  const std::wstring pattern = widen(path_ + "*");
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    return Result<std::vector<FolderEntry>>::failure(last_error());
  }
  std::vector<FolderEntry> entries;
  do {
    if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) {
      continue;
    }
    FolderEntry entry{narrow(found.cFileName), FileKind::regular};
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
         found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT)) {
      entry.kind = FileKind::symbolic_link;
    } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      entry.kind = FileKind::directory;
    }
    entries.push_back(std::move(entry));
  } while (FindNextFileW(search, &found));
  const DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES)
    return Result<std::vector<FolderEntry>>::failure(errno_of(error));
  return entries;
}

Result<FileInfo> Folder::stat(const std::string& name, bool follow_links) const {
  return info_of_name(path_ + name, follow_links);
}

Result<File> Folder::open_file(const std::string& name, Access access, Blocking blocking,
                               Links links) const {
  return File::open(path_ + name, access, blocking, links);
}

namespace {

// Made under a passing name beside path and given all of content; then put in place by move, which
// replaces nothing unless told to.
Result<File> make_and_move(const std::string& path, std::string_view content, DWORD move_flags) {
  static std::atomic<unsigned> count{0};
  const std::wstring passing = widen(passing_name(path, GetCurrentProcessId(), count++));
  const std::wstring wide = widen(path);
  if (passing.empty() || wide.empty()) return Result<File>::failure(ENOENT);
  const HANDLE handle = CreateFileW(passing.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                    kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Result<File>::failure(last_error());
  File file(handle);
  int error = file.write_at(content, 0).error();
  if (error == 0 && !MoveFileExW(passing.c_str(), wide.c_str(), move_flags)) error = last_error();
  if (error == 0) return file;
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  SetFileInformationByHandle(handle, FileDispositionInfo, &gone, sizeof gone);
  return Result<File>::failure(error);
}

}  // namespace

Result<PendingFile> PendingFile::begin(const std::string& path) {
  static std::atomic<unsigned> count{0};
  const std::string_view name = last_name(path);
  if (name.empty() || name == "." || name == "..") return Result<PendingFile>::failure(EISDIR);
  auto folder = Folder::open(folder_of(path));
  if (!folder) return folder.failure();
  const auto there = info_of_name(folder->path_ + std::string(name), true);
  if (there && there->kind == FileKind::directory) return Result<PendingFile>::failure(EISDIR);
  std::string passing = passing_name(name, GetCurrentProcessId(), count++);
  const std::wstring wide = widen(folder->path_ + passing);
  if (wide.empty()) return Result<PendingFile>::failure(ENOENT);
  const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Result<PendingFile>::failure(last_error());
  return PendingFile(std::move(*folder), File(handle), std::string(name), std::move(passing));
}

Result<void> PendingFile::put_in_place() {
  if (auto synced = file_.sync(); !synced) return synced;
  const std::wstring from = widen(folder_.path_ + passing_);
  const std::wstring to = widen(folder_.path_ + name_);
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return Result<void>::failure(last_error());
  }
  placed_ = true;
  return {};
}

PendingFile::~PendingFile() {
  if (placed_ || passing_.empty()) return;
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  SetFileInformationByHandle(file_.native_handle(), FileDispositionInfo, &gone, sizeof gone);
}

Result<File> Folder::create_whole(const std::string& name, std::string_view content) const {
  return make_and_move(path_ + name, content, 0);
}

Result<ReplacedFile> Folder::replace_whole(const std::string& name, std::string_view content,
                                           const FileInfo& replaced, Links links) const {
  if (!link_allowed(widen(path_ + name), links)) return kRefusedLink;
  const auto current = info_of_name(path_ + name, false);
  if (!current) return Result<ReplacedFile>::failure(current.error());
  // Where a link leads is not looked for here (Windows links need privileges to make).
  if (current->kind == FileKind::symbolic_link) return Result<ReplacedFile>::failure(EOPNOTSUPP);
  if (current->kind != FileKind::regular || current->id != replaced.id) {
    return Result<ReplacedFile>::failure(EEXIST);
  }
  auto made = make_and_move(path_ + name, content, MOVEFILE_REPLACE_EXISTING);
  if (made) return ReplacedFile{std::move(*made)};
  if (made.error() != EACCES) return made.failure();
  // Windows puts no file in the place of one that is open (the run's own lock holds it open):
  // the new content goes over the old file, which is cut to its length.
  auto file = File::open(path_ + name, Access::update, Blocking::never, links);
  if (!file) return file.failure();
  const auto info = file->info();
  if (!info) return Result<ReplacedFile>::failure(info.error());
  if (info->id != replaced.id) return Result<ReplacedFile>::failure(EEXIST);
  if (auto written = file->write_at(content, 0); !written) {
    return Result<ReplacedFile>::failure(written.error());
  }
  if (auto resized = file->resize(content.size()); !resized) {
    return Result<ReplacedFile>::failure(resized.error());
  }
  return ReplacedFile{std::move(*file)};
}

Result<bool> Folder::remove_abandoned(const std::string&, bool) const {
  // A file being made here is not locked: what a killed run left behind cannot be told by a lock
  // from one being made, and is left alone.
  return false;
}

std::int64_t file_time_now_ns() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return nanoseconds_of(now);
}

// Windows sets a process no limit to ask for (it may hold millions of handles): any number this
// large gives the folder engine's walk and queue the most they ever take.
constexpr std::size_t kHandleBudget = std::size_t{1} << 16;

std::size_t open_file_limit() { return kHandleBudget; }

namespace {

HANDLE handle_of(StandardStream stream) {
  return GetStdHandle(stream == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

// Windows hands out handles, never the numbers of the standard streams, and has no signals for
// broken pipes or file sizes.
void prepare_standard_streams() {}

void take_leases_in_this_process() {}

bool is_terminal(StandardStream stream) {
  DWORD mode = 0;
  return GetConsoleMode(handle_of(stream), &mode) != 0;
}

std::size_t terminal_width(StandardStream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(handle_of(stream), &info)) return 0;
  return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

}  // namespace lomvik::io
