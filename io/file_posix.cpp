// File access on POSIX systems. Implementation here must contain only POSIX specific code.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include "io/file.h"

namespace lomvik::io {

namespace {

int open_flags(Access access, Blocking blocking) {
  int flags = O_CLOEXEC | O_NOCTTY;
  if (blocking == Blocking::never) flags |= O_NONBLOCK;
  switch (access) {
    case Access::read:
      return flags | O_RDONLY;
    case Access::write:
      return flags | O_WRONLY | O_CREAT;
    case Access::update:
      return flags | O_RDWR;
  }
  return flags | O_RDONLY;
}

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISBLK(mode)) return FileKind::block_device;
  if (S_ISCHR(mode)) return FileKind::character_device;
  if (S_ISFIFO(mode)) return FileKind::fifo;
  if (S_ISSOCK(mode)) return FileKind::socket;
  if (S_ISLNK(mode)) return FileKind::symbolic_link;
  return FileKind::other;
}

std::int64_t nanoseconds_of(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileInfo info_of(const struct stat& st) {
  FileInfo info;
  info.kind = kind_of(st.st_mode);
  info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
#if defined(__APPLE__)
  info.modified_ns = nanoseconds_of(st.st_mtimespec);
  info.changed_ns = nanoseconds_of(st.st_ctimespec);
#else
  info.modified_ns = nanoseconds_of(st.st_mtim);
  info.changed_ns = nanoseconds_of(st.st_ctim);
#endif
  info.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return info;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Result<FileInfo> info_of_descriptor(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return Result<FileInfo>::failure(errno);
  return info_of(st);
}

// A descriptor, or minus the error number.
int open_descriptor(int folder, const std::string& name, int flags) {
  int fd;
  do {
    fd = openat(folder, name.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd >= 0 ? fd : -errno;
}

Result<File> open_at(int folder, const std::string& name, Access access, Blocking blocking,
                     Links links) {
  const int flags = open_flags(access, blocking);
  if (links == Links::follow) {
    const int fd = open_descriptor(folder, name, flags);
    if (fd < 0) return Result<File>::failure(-fd);
    return File(fd);
  }
  // Not following a link at all is the common case, and needs no more than the open.
  int fd = open_descriptor(folder, name, flags | O_NOFOLLOW);
  if (fd >= 0) return File(fd);
  if (fd != -ELOOP) return Result<File>::failure(-fd);
  struct stat link {};
  if (fstatat(folder, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
    return Result<File>::failure(errno);
  }
  if (!S_ISLNK(link.st_mode)) return Result<File>::failure(ELOOP);
  if (link.st_uid != geteuid()) return Result<File>::failure(EPERM);
  fd = open_descriptor(folder, name, flags);
  if (fd < 0) return Result<File>::failure(-fd);
  File file(fd);
  // The name may have been another link while it was opened: it must still be this user's link,
  // the same one, and lead to what was opened.
  struct stat again {};
  struct stat target {};
  struct stat opened {};
  if (fstatat(folder, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(again, link) ||
      again.st_uid != geteuid() || fstatat(folder, name.c_str(), &target, 0) != 0 ||
      fstat(fd, &opened) != 0 || !same_file(target, opened)) {
    return Result<File>::failure(EPERM);
  }
  return file;
}

// A name beside name in the same folder that no other run picks: "image.bin.inf" gives
// ".image.bin.inf.<process>-<count>" in the folder of image.bin.inf.
std::string passing_name(const std::string& name) {
  static std::atomic<unsigned> count{0};
  const std::size_t slash = name.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".%ld-%u", static_cast<long>(getpid()), count++);
  return name.substr(0, start) + "." + name.substr(start) + suffix;
}

// The folder that holds name, as a name relative to the same place.
std::string folder_of(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

int lock_now(int fd) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) return 0;
    if (errno != EINTR) return errno;
  }
  return 0;
}

// What a new file holds when it appears under its name: nothing yet, and locked by its maker, or
// the whole of content.
struct Birth {
  std::optional<std::string_view> content;

  int prepare(File& file, int fd) const {
    if (!content) return lock_now(fd);
    const auto written = file.write_at(*content, 0);
    return written ? 0 : written.error();
  }
};

#ifdef O_TMPFILE
// Links an open file that has no name in under name: by its descriptor where the process may (it
// needs the right to read any folder), else through /proc. The way that works is remembered.
int link_unnamed(int fd, int folder, const std::string& name) {
  enum Way { unknown, by_descriptor, by_proc };
  static std::atomic<int> way{unknown};
  if (way != by_proc) {
    if (linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) {
      way = by_descriptor;
      return 0;
    }
    if (errno != ENOENT || way == by_descriptor) return errno;
  }
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, self, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    way = by_proc;
    return 0;
  }
  return errno;
}

// Made without a name, readied, then linked in under name. Empty when the folder's file system
// cannot make such files, or the link cannot be made without the process file system.
std::optional<Result<File>> create_unnamed_then_link(int folder, const std::string& name,
                                                     const Birth& birth) {
  const int fd = open_descriptor(folder, folder_of(name), O_TMPFILE | O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (fd == -EOPNOTSUPP || fd == -EISDIR || fd == -EINVAL) return std::nullopt;
    return Result<File>::failure(-fd);
  }
  File file(fd);
  if (const int error = birth.prepare(file, fd); error != 0) return Result<File>::failure(error);
  const int error = link_unnamed(fd, folder, name);
  if (error == 0) return file;
  if (error == EEXIST) return Result<File>::failure(EEXIST);
  // No /proc and no right to link by descriptor: the passing name does it.
  return error == ENOENT || error == EPERM ? std::nullopt
                                           : std::optional(Result<File>::failure(error));
}
#endif

// Made under a passing name, readied, then renamed into place without replacing anything (or
// linked there, where the file system cannot rename so).
Result<File> create_passing_then_rename(int folder, const std::string& name, const Birth& birth) {
  const std::string passing = passing_name(name);
  const int fd = open_descriptor(folder, passing,
                                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Result<File>::failure(-fd);
  File file(fd);
  int error = birth.prepare(file, fd);
  if (error == 0 &&
      renameat2(folder, passing.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) {
    return file;
  }
  if (error == 0) error = errno;
  if (error == EINVAL || error == ENOSYS) {
    error = linkat(folder, passing.c_str(), folder, name.c_str(), 0) == 0 ? 0 : errno;
  }
  unlinkat(folder, passing.c_str(), 0);
  if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL) {
    // A file system that can neither rename without replacing nor link: the file is made under
    // its name and readied at once, the best there is there.
    (void)file.close();
    const int named = open_descriptor(
        folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (named < 0) return Result<File>::failure(-named);
    File made(named);
    if (const int failed = birth.prepare(made, named); failed != 0) {
      return Result<File>::failure(failed);
    }
    return made;
  }
  if (error != 0) return Result<File>::failure(error);
  return file;
}

Result<File> create_born(int folder, const std::string& name, const Birth& birth) {
#ifdef O_TMPFILE
  if (auto made = create_unnamed_then_link(folder, name, birth)) return std::move(*made);
#endif
  return create_passing_then_rename(folder, name, birth);
}

// A descriptor of the folder, or minus the error number.
int open_folder_descriptor(int at, const std::string& name, int extra_flags) {
  int fd;
  do {
    fd = openat(at, name.c_str(),
                O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extra_flags);
  } while (fd < 0 && errno == EINTR);
  return fd >= 0 ? fd : -errno;
}

FileKind kind_of_entry(unsigned char type) {
  switch (type) {
    case DT_REG:
      return FileKind::regular;
    case DT_DIR:
      return FileKind::directory;
    case DT_LNK:
      return FileKind::symbolic_link;
    case DT_BLK:
      return FileKind::block_device;
    case DT_CHR:
      return FileKind::character_device;
    case DT_FIFO:
      return FileKind::fifo;
    case DT_SOCK:
      return FileKind::socket;
    default:
      return FileKind::other;
  }
}

}  // namespace

// --- File ---------------------------------------------------------------------------------------

Result<File> File::open(const std::string& name, Access access, Blocking blocking, Links links) {
  return open_at(AT_FDCWD, name, access, blocking, links);
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) ::close(handle_);
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

File::~File() {
  if (handle_ != kNoHandle) ::close(handle_);
}

Result<FileInfo> File::info() const { return info_of_descriptor(handle_); }

Result<std::size_t> File::read(std::span<std::uint8_t> bytes) {
  for (;;) {
    const ssize_t got = ::read(handle_, bytes.data(), bytes.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    // A non-blocking descriptor with nothing to read yet: wait for it like a blocking one.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const int flags = fcntl(handle_, F_GETFL);
      if (flags >= 0 && (flags & O_NONBLOCK) != 0 &&
          fcntl(handle_, F_SETFL, flags & ~O_NONBLOCK) == 0) {
        continue;
      }
    }
    return Result<std::size_t>::failure(errno);
  }
}

Result<std::size_t> File::read_at(std::span<std::uint8_t> bytes, std::uint64_t offset) const {
  std::size_t total = 0;
  while (total < bytes.size()) {
    const ssize_t got = pread(handle_, bytes.data() + total, bytes.size() - total,
                              static_cast<off_t>(offset + total));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Result<std::size_t>::failure(errno);
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  return total;
}

Result<std::size_t> File::read_at_if_cached(std::span<std::uint8_t> bytes,
                                            std::uint64_t offset) const {
#ifdef RWF_NOWAIT
  static std::atomic<bool> unsupported{false};
  if (!unsupported.load(std::memory_order_relaxed)) {
    iovec vector{bytes.data(), bytes.size()};
    for (;;) {
      const ssize_t got = preadv2(handle_, &vector, 1, static_cast<off_t>(offset), RWF_NOWAIT);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return Result<std::size_t>::failure(EWOULDBLOCK);
      if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
        return Result<std::size_t>::failure(errno);
      }
      unsupported.store(true, std::memory_order_relaxed);
      break;
    }
  }
#endif
  return read_at(bytes, offset);
}

Result<void> File::write_at(std::span<const char> bytes, std::uint64_t offset) {
  std::size_t total = 0;
  while (total < bytes.size()) {
    const ssize_t put = pwrite(handle_, bytes.data() + total, bytes.size() - total,
                               static_cast<off_t>(offset + total));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return Result<void>::failure(errno);
    if (put == 0) return Result<void>::failure(EIO);
    total += static_cast<std::size_t>(put);
  }
  return {};
}

Result<std::uint64_t> File::seek(std::uint64_t offset) {
  const off_t at = lseek(handle_, static_cast<off_t>(offset), SEEK_SET);
  if (at < 0) return Result<std::uint64_t>::failure(errno);
  return static_cast<std::uint64_t>(at);
}

Result<std::uint64_t> File::end_offset() {
  const off_t end = lseek(handle_, 0, SEEK_END);
  if (end < 0) return Result<std::uint64_t>::failure(errno);
  return static_cast<std::uint64_t>(end);
}

Result<void> File::resize(std::uint64_t length) {
  while (ftruncate(handle_, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return Result<void>::failure(errno);
  }
  return {};
}

Result<void> File::lock(LockKind kind, std::chrono::milliseconds patience) {
  using namespace std::chrono_literals;
  const int operation = (kind == LockKind::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // Asked again after a pause that grows to 50 ms: a writing run holds its lock for a moment.
  std::chrono::milliseconds pause = 1ms;
  while (flock(handle_, operation) != 0) {
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) return {};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Result<void>::failure(errno);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Result<void>::failure(EWOULDBLOCK);
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return {};
}

Result<void> File::unlock() {
  if (flock(handle_, LOCK_UN) != 0) return Result<void>::failure(errno);
  return {};
}

#ifdef __linux__
namespace {

// A writer's open of a file under a read lease waits until the lease is given back (or for the
// system's lease break time, 45 seconds by default): it is given back as soon as the system
// tells, and the watcher learns of it from the lease being gone.
extern "C" void give_lease_back(int, siginfo_t* info, void*) {
  const int saved = errno;
  if (info != nullptr) fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
  errno = saved;
}

void handle_lease_breaks() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_sigaction = give_lease_back;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGURG, &action, nullptr);
  });
}

}  // namespace
#endif

WriteWatch File::watch_for_writers() {
#ifdef __linux__
  // A read lease is granted only while nobody has the file open for writing. The system announces
  // a writer with the signal set here, and tells which descriptor: SIGURG, which ends no process
  // that leaves it alone (SIGIO, the default, would).
  handle_lease_breaks();
  if (fcntl(handle_, F_SETSIG, SIGURG) != 0) return WriteWatch::unavailable;
  if (fcntl(handle_, F_SETLEASE, F_RDLCK) == 0) return WriteWatch::watching;
  return errno == EAGAIN ? WriteWatch::writers_open : WriteWatch::unavailable;
#else
  return WriteWatch::unavailable;
#endif
}

bool File::writer_came() const {
#ifdef __linux__
  // While a writer waits, and once the lease is given back, the lease is no longer a read lease.
  return fcntl(handle_, F_GETLEASE) != F_RDLCK;
#else
  return false;
#endif
}

Result<void> File::sync() {
  while (fdatasync(handle_) != 0) {
    if (errno != EINTR) return Result<void>::failure(errno);
  }
  return {};
}

Result<void> File::close() {
  const int fd = std::exchange(handle_, kNoHandle);
  // The descriptor is gone even when close reports an error; it must not be closed again.
  if (::close(fd) != 0 && errno != EINTR) return Result<void>::failure(errno);
  return {};
}

// --- Folder -------------------------------------------------------------------------------------

Folder Folder::working() { return Folder(AT_FDCWD); }

Result<Folder> Folder::open(const std::string& name) {
  const int fd = open_folder_descriptor(AT_FDCWD, name, 0);
  if (fd < 0) return Result<Folder>::failure(-fd);
  return Folder(fd);
}

Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, AT_FDCWD)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, AT_FDCWD);
  }
  return *this;
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

Result<Folder> Folder::open_folder(const std::string& name) const {
  const int fd = open_folder_descriptor(fd_, name, O_NOFOLLOW);
  if (fd < 0) return Result<Folder>::failure(-fd);
  return Folder(fd);
}

Result<Folder> Folder::open_parent() const {
  const int fd = open_folder_descriptor(fd_, "..", 0);
  if (fd < 0) return Result<Folder>::failure(-fd);
  return Folder(fd);
}

Result<FileInfo> Folder::info() const { return info_of_descriptor(fd_); }

Result<std::vector<FolderEntry>> Folder::list() const {
  // The listing reads through a descriptor of its own, so that this folder's stays usable.
  const int fd = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Result<std::vector<FolderEntry>>::failure(errno);
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return Result<std::vector<FolderEntry>>::failure(error);
  }
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), kind_of_entry(entry->d_type)});
  }
  const int error = errno;
  closedir(dir);
  if (error != 0) return Result<std::vector<FolderEntry>>::failure(error);
  return entries;
}

Result<FileInfo> Folder::stat(const std::string& name, bool follow_links) const {
  struct stat st {};
  if (fstatat(fd_, name.c_str(), &st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return Result<FileInfo>::failure(errno);
  }
  return info_of(st);
}

Result<File> Folder::open_file(const std::string& name, Access access, Blocking blocking,
                               Links links) const {
  return open_at(fd_, name, access, blocking, links);
}

Result<void> Folder::sync_file_system() const {
#ifdef __linux__
  // The working folder has no descriptor of its own: one opened now tells only of failures from
  // now on (Folder::open(".") early tells of all).
  const int opened = fd_ < 0 ? open_folder_descriptor(AT_FDCWD, ".", 0) : fd_;
  if (opened < 0) return Result<void>::failure(-opened);
  const int error = syncfs(opened) == 0 ? 0 : errno;
  if (opened != fd_) ::close(opened);
  if (error != 0) return Result<void>::failure(error);
  return {};
#else
  return Result<void>::failure(ENOSYS);
#endif
}

Result<File> Folder::create_locked(const std::string& name) const {
  return create_born(fd_, name, Birth{});
}

Result<File> Folder::create_whole(const std::string& name, std::string_view content) const {
  return create_born(fd_, name, Birth{content});
}

namespace {

int descriptor_of(StandardStream stream) {
  return stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

void prepare_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // A read finds nothing, and a write fails, as on the stream that was closed.
    const char* device = fd == STDIN_FILENO ? "/dev/null" : "/dev/full";
    int opened = ::open(device, fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    int ends[2];
    if (opened < 0 && pipe(ends) == 0) {
      // No such device (a minimal /dev): the reading end of a pipe whose writing end is closed
      // finds the end at once, and refuses every write.
      ::close(ends[1]);
      opened = ends[0];
    }
    if (opened < 0) opened = ::open("/", O_RDONLY | O_DIRECTORY);  // reads and writes both fail
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      ::close(opened);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

bool is_terminal(StandardStream stream) { return isatty(descriptor_of(stream)) == 1; }

std::size_t terminal_width(StandardStream stream) {
  struct winsize size {};
  if (ioctl(descriptor_of(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

std::size_t open_file_limit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace lomvik::io
