// File access on Linux. Implementation here must contain only Linux specific code; what every
// platform shares is in file_common.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>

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
  info.modified_ns = nanoseconds_of(st.st_mtim);
  info.changed_ns = nanoseconds_of(st.st_ctim);
  info.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  info.links = static_cast<std::uint64_t>(st.st_nlink);
  info.owner = st.st_uid;
  info.group = st.st_gid;
  info.permissions = st.st_mode & 07777;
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

Result<struct stat> stat_at(int folder, const std::string& name, int flags) {
  struct stat st {};
  if (fstatat(folder, name.c_str(), &st, flags) != 0) return Result<struct stat>::failure(errno);
  return st;
}

Result<File> open_raw(int folder, const std::string& name, int flags, mode_t mode = 0666) {
  int fd;
  do {
    fd = openat(folder, name.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Result<File>::failure(errno);
  return File(fd);
}

// Another user's link, where only the user's own are followed: a refusal of the tool's own, told
// apart from the system's EPERM (an immutable or append-only file).
const Failure kRefusedLink{Problem::foreign_link, 0};

// Whether a symbolic link may be followed under links by this process.
bool link_may_be_followed(const struct stat& link, Links links) {
  return links == Links::follow || link.st_uid == geteuid();
}

Result<File> open_at(int folder, const std::string& name, Access access, Blocking blocking,
                     Links links) {
  const int flags = open_flags(access, blocking);
  if (links == Links::follow) return open_raw(folder, name, flags);
  // Not following a link at all is the common case, and needs no more than the open.
  auto opened = open_raw(folder, name, flags | O_NOFOLLOW);
  if (opened || opened.error() != ELOOP) return opened;
  const auto link = stat_at(folder, name, AT_SYMLINK_NOFOLLOW);
  if (!link) return Result<File>::failure(link.error());
  if (!S_ISLNK(link->st_mode)) return Result<File>::failure(ELOOP);
  if (!link_may_be_followed(*link, links)) return kRefusedLink;
  auto file = open_raw(folder, name, flags);
  if (!file) return file;
  // The name may have been another link while it was opened: it must still be this user's link,
  // the same one, and lead to what was opened.
  const auto again = stat_at(folder, name, AT_SYMLINK_NOFOLLOW);
  const auto target = stat_at(folder, name, 0);
  const auto opened_info = info_of_descriptor(file->native_handle());
  if (!again || !same_file(*again, *link) || !link_may_be_followed(*again, links) || !target ||
      !opened_info || opened_info->id.device != static_cast<std::uint64_t>(target->st_dev) ||
      opened_info->id.index != static_cast<std::uint64_t>(target->st_ino)) {
    return kRefusedLink;
  }
  return file;
}

unsigned next_passing_count() {
  static std::atomic<unsigned> count{0};
  return count++;
}

std::string passing_name_for(const std::string& name) {
  return passing_name(name, static_cast<unsigned long>(getpid()), next_passing_count());
}

// A file under a passing name is locked for as long as it is being made, so that one left behind
// by a process that was killed is told apart from one still being made, whatever machine or PID
// namespace made it: the system ends the lock with its process. It is let go just before the
// rename, which must not hand a locked file to the next run that locks the inf file.
void lock_passing(const File& file) { (void)flock(file.native_handle(), LOCK_EX | LOCK_NB); }
void unlock_passing(const File& file) { (void)flock(file.native_handle(), LOCK_UN); }

#ifdef O_TMPFILE
// Links an open file that has no name in under name: by its descriptor where the process may (it
// needs the right to read any folder), else through /proc. The way that works is remembered.
Result<void> link_unnamed(int fd, int folder, const std::string& name) {
  enum Way { unknown, by_descriptor, by_proc };
  static std::atomic<int> way{unknown};
  if (way != by_proc) {
    if (linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) {
      way = by_descriptor;
      return {};
    }
    if (errno != ENOENT || way == by_descriptor) return Result<void>::failure(errno);
  }
  char self[sizeof "/proc/self/fd/-2147483648"];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, self, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    way = by_proc;
    return {};
  }
  return Result<void>::failure(errno);
}

// Made without a name, given its content, then linked in under name. ENOTSUP when the folder's
// file system cannot make such files, or the link cannot be made without the process file system.
Result<File> create_unnamed_then_link(int folder, const std::string& name,
                                      std::string_view content) {
  auto file = open_raw(folder, folder_of(name), O_TMPFILE | O_RDWR | O_CLOEXEC);
  if (!file) {
    const int error = file.error();
    return Result<File>::failure(error == EOPNOTSUPP || error == EISDIR || error == EINVAL ? ENOTSUP
                                                                                           : error);
  }
  if (auto written = file->write_at(content, 0); !written) {
    return Result<File>::failure(written.error());
  }
  const auto linked = link_unnamed(file->native_handle(), folder, name);
  if (linked) return file;
  // No /proc and no right to link by descriptor: the passing name does it.
  if (linked.error() == ENOENT || linked.error() == EPERM) return Result<File>::failure(ENOTSUP);
  return Result<File>::failure(linked.error());
}
#endif

// Made under a passing name, given its content, then renamed into place without replacing anything
// (or linked there, where the file system cannot rename so).
Result<File> create_passing_then_rename(int folder, const std::string& name,
                                        std::string_view content) {
  const std::string passing = passing_name_for(name);
  auto file =
      open_raw(folder, passing, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (!file) return file;
  lock_passing(*file);
  if (auto written = file->write_at(content, 0); !written) {
    unlinkat(folder, passing.c_str(), 0);
    return Result<File>::failure(written.error());
  }
  unlock_passing(*file);
  if (renameat2(folder, passing.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) {
    return file;
  }
  int error = errno;
  if (error == EINVAL || error == ENOSYS) {
    error = linkat(folder, passing.c_str(), folder, name.c_str(), 0) == 0 ? 0 : errno;
  }
  unlinkat(folder, passing.c_str(), 0);
  if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL) {
    // A file system that can neither rename without replacing nor link: the file is made under
    // its name and written at once, the best there is there.
    (void)file->close();
    auto made =
        open_raw(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (!made) return made;
    if (auto written = made->write_at(content, 0); !written) {
      return Result<File>::failure(written.error());
    }
    return made;
  }
  if (error != 0) return Result<File>::failure(error);
  return file;
}

// A descriptor of the folder.
Result<int> open_folder_descriptor(int at, const std::string& name, int extra_flags) {
  int fd;
  do {
    fd = openat(at, name.c_str(),
                O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extra_flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Result<int>::failure(errno);
  return fd;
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

// Whether this process belongs to group.
bool in_group(gid_t group) {
  if (getegid() == group) return true;
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
  const int count = getgroups(static_cast<int>(groups.size()), groups.data());
  return count > 0 && std::find(groups.begin(), groups.begin() + count, group) != groups.end();
}

// The permissions for the new file where its owner or group could not be kept: the owner and
// group it has instead get no more than they had on the old file (this process's class there;
// members of this process's group, through the old file's group or as others).
mode_t permissions_kept(const FileInfo& replaced, bool owner_kept, bool group_kept) {
  constexpr mode_t kOwnerShift = 6;
  constexpr mode_t kGroupShift = 3;
  const mode_t old = replaced.permissions & 0777;
  const mode_t owner = (old >> kOwnerShift) & 7;
  const mode_t group = (old >> kGroupShift) & 7;
  const mode_t others = old & 7;
  // This process read the old file (through an ACL entry, perhaps, which the mode does not show).
  constexpr mode_t kRead = 4;
  const mode_t new_owner =
      owner_kept ? owner : (owner & (in_group(replaced.group) ? group : others)) | kRead;
  const mode_t new_group = group_kept ? group : group & others;
  return (new_owner << kOwnerShift) | (new_group << kGroupShift) | others;
}

// The old file's user extended attributes (user_attributes), or its access ACL, which is an
// extended attribute too (acl), given to the new file, where the file system has them.
void copy_attributes(int from, int to, bool user_attributes, bool acl) {
  const ssize_t listed = flistxattr(from, nullptr, 0);
  if (listed <= 0) return;
  std::string names(static_cast<std::size_t>(listed), '\0');
  const ssize_t length = flistxattr(from, names.data(), names.size());
  if (length <= 0) return;
  names.resize(static_cast<std::size_t>(length));
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.c_str() + at);
    at += name.size() + 1;
    if (!(user_attributes && name.starts_with("user.")) &&
        !(acl && name == "system.posix_acl_access")) {
      continue;
    }
    const ssize_t size = fgetxattr(from, name.c_str(), nullptr, 0);
    if (size < 0) continue;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = fgetxattr(from, name.c_str(), value.data(), value.size());
    if (got < 0) continue;
    (void)fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(got), 0);
  }
}

// Gives the new file the old one's owner, group, permissions, access ACL and user extended
// attributes, as far as this process may: the owner only where it may give files away (root),
// the group only where it belongs to it, and never more access than the old file gave (see
// Folder::replace_whole). old is the old file, open, or -1. Whether owner and group were kept.
bool take_over_ownership(int fd, int old, const FileInfo& replaced) {
  if (fchown(fd, replaced.owner, replaced.group) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), replaced.group) != 0) {
    // Neither: the new file keeps this process's owner and group. (A (void) cast does not quiet
    // warn_unused_result, which fortified builds give fchown.)
  }
  struct stat now {};
  const bool seen = fstat(fd, &now) == 0;
  const bool owner_kept = seen && now.st_uid == replaced.owner;
  const bool group_kept = seen && now.st_gid == replaced.group;
  // User attributes are written while the new file may still be written (they need that);
  // changing the owner clears the set-user and set-group bits, so the permissions come after;
  // and the ACL, which sets the permissions of the group's class, after them.
  if (old >= 0) copy_attributes(old, fd, true, false);
  (void)fchmod(fd, permissions_kept(replaced, owner_kept, group_kept));
  if (old >= 0 && owner_kept && group_kept) copy_attributes(old, fd, false, true);
  return owner_kept && group_kept;
}

// Where a symbolic link in folder leads: the folder of its target, opened, and the target's name
// in it.
Result<std::pair<int, std::string>> link_target(int folder, const std::string& name) {
  // Most targets fit the first guess; a longer one doubles it until it fits.
  constexpr std::size_t kFirstTargetGuess = 256;
  std::string target(kFirstTargetGuess, '\0');
  for (;;) {
    const ssize_t length = readlinkat(folder, name.c_str(), target.data(), target.size());
    if (length < 0) return Result<std::pair<int, std::string>>::failure(errno);
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      break;
    }
    target.resize(target.size() * 2);
  }
  // A relative target is taken from the folder that holds the link.
  const std::string from =
      target.starts_with('/') || !has_separator(name) ? std::string() : folder_of(name);
  const auto opened = open_folder_descriptor(folder, from + folder_of(target), 0);
  if (!opened) return Result<std::pair<int, std::string>>::failure(opened.error());
  return std::pair<int, std::string>(*opened, std::string(last_name(target)));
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

Result<File> File::duplicate() const {
  const int fd = fcntl(handle_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Result<File>::failure(errno);
  return File(fd);
}

Result<std::size_t> File::read(std::span<std::uint8_t> bytes) {
  for (;;) {
    const ssize_t got = ::read(handle_, bytes.data(), bytes.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return Result<std::size_t>::failure(errno);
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

Result<std::uint64_t> File::physical_offset() const {
  // A map of one extent, the first: struct fiemap ends in an array of as many as are asked for.
  alignas(
      struct fiemap) unsigned char request[sizeof(struct fiemap) + sizeof(struct fiemap_extent)]{};
  auto* map = reinterpret_cast<struct fiemap*>(request);
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_extent_count = 1;
  if (ioctl(handle_, FS_IOC_FIEMAP, map) != 0) {
    const int error = errno;
    return Result<std::uint64_t>::failure(error == EOPNOTSUPP || error == ENOTTY ? ENOTSUP : error);
  }
  const struct fiemap_extent& first = map->fm_extents[0];
  if (map->fm_mapped_extents == 0 ||
      (first.fe_flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC)) != 0) {
    return Result<std::uint64_t>::failure(ENODATA);
  }
  return static_cast<std::uint64_t>(first.fe_physical);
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

namespace {

// Whether this process's permissions, as its mode bits tell them, allow it to write the file or
// folder that fd is (ACLs are not looked at): root may write anything.
bool mode_allows_writing(const struct stat& st) {
  const uid_t user = geteuid();
  if (user == 0) return true;
  if (st.st_uid == user) return (st.st_mode & S_IWUSR) != 0;
  bool in_group = st.st_gid == getegid();
  if (!in_group) {
    gid_t groups[256];
    const int count = getgroups(256, groups);
    in_group = count > 0 && std::find(groups, groups + count, st.st_gid) != groups + count;
  }
  return (st.st_mode & (in_group ? S_IWGRP : S_IWOTH)) != 0;
}

int write_refusal_of(int fd) {
  unsigned flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
    return EPERM;
  }
  struct statvfs volume {};
  if (fstatvfs(fd, &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) return EROFS;
  struct stat st {};
  if (fstat(fd, &st) == 0 && !mode_allows_writing(st)) return EACCES;
  return 0;
}

}  // namespace

int File::write_refusal() const { return write_refusal_of(handle_); }

int Folder::write_refusal() const { return write_refusal_of(fd_); }

Result<void> File::mark_modified_now() {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  if (futimens(handle_, times) != 0) return Result<void>::failure(errno);
  return {};
}

Result<void> File::set_modified(std::int64_t modified_ns) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  const struct timespec times[2] = {
      {0, UTIME_OMIT},
      {static_cast<time_t>(modified_ns / kSecond), static_cast<long>(modified_ns % kSecond)}};
  if (futimens(handle_, times) != 0) return Result<void>::failure(errno);
  return {};
}

Result<void> File::resize(std::uint64_t length) {
  while (ftruncate(handle_, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return Result<void>::failure(errno);
  }
  return {};
}

Result<bool> File::try_lock(LockKind kind) {
  const int operation = (kind == LockKind::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  while (flock(handle_, operation) != 0) {
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return Result<bool>::failure(errno);
  }
  return true;
}

namespace {

// A writer's open of a file under a read lease waits until the lease is given back (or for the
// system's lease break time, 45 seconds by default): it is given back as soon as the system
// tells, and the watcher learns of it from the lease being gone.
extern "C" void give_lease_back(int, siginfo_t* info, void*) {
  const int saved = errno;
  if (info != nullptr) fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
  errno = saved;
}

std::atomic<bool> leases_taken{false};

}  // namespace

void take_leases_in_this_process() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_sigaction = give_lease_back;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGURG, &action, nullptr) == 0) leases_taken = true;
  });
}

WriteWatch File::watch_for_writers() {
  // A read lease is granted only while nobody has the file open for writing. The system announces
  // a writer with the signal set here, and tells which descriptor: SIGURG, which ends no process
  // that leaves it alone (SIGIO, the default, would).
  if (!leases_taken) return WriteWatch::unavailable;
  if (fcntl(handle_, F_SETSIG, SIGURG) != 0) return WriteWatch::unavailable;
  if (fcntl(handle_, F_SETLEASE, F_RDLCK) == 0) return WriteWatch::watching;
  return errno == EAGAIN ? WriteWatch::writers_open : WriteWatch::unavailable;
}

bool File::writer_came() const {
  // While a writer waits, and once the lease is given back, the lease is no longer a read lease.
  return fcntl(handle_, F_GETLEASE) != F_RDLCK;
}

Result<void> File::sync() {
  while (fdatasync(handle_) != 0) {
    if (errno != EINTR) return Result<void>::failure(errno);
  }
  return {};
}

Result<void> File::sync_file_system() const {
  if (syncfs(handle_) != 0) return Result<void>::failure(errno);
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
  const auto fd = open_folder_descriptor(AT_FDCWD, name, 0);
  if (!fd) return Result<Folder>::failure(fd.error());
  return Folder(*fd);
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
  const auto fd = open_folder_descriptor(fd_, name, O_NOFOLLOW);
  if (!fd) return Result<Folder>::failure(fd.error());
  return Folder(*fd);
}

Result<Folder> Folder::open_parent() const {
  const auto fd = open_folder_descriptor(fd_, "..", 0);
  if (!fd) return Result<Folder>::failure(fd.error());
  return Folder(*fd);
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
  const auto st = stat_at(fd_, name, follow_links ? 0 : AT_SYMLINK_NOFOLLOW);
  if (!st) return Result<FileInfo>::failure(st.error());
  return info_of(*st);
}

Result<File> Folder::open_file(const std::string& name, Access access, Blocking blocking,
                               Links links) const {
  return open_at(fd_, name, access, blocking, links);
}

Result<File> Folder::create_whole(const std::string& name, std::string_view content) const {
#ifdef O_TMPFILE
  auto made = create_unnamed_then_link(fd_, name, content);
  if (made || made.error() != ENOTSUP) return made;
#endif
  return create_passing_then_rename(fd_, name, content);
}

Result<ReplacedFile> Folder::replace_whole(const std::string& name, std::string_view content,
                                           const FileInfo& replaced, Links links) const {
  // Where the file is: under name, or where name leads when it is a link that may be followed.
  int folder = fd_;
  std::string where = name;
  const auto seen = stat_at(fd_, name, AT_SYMLINK_NOFOLLOW);
  if (!seen) return Result<ReplacedFile>::failure(seen.error());
  std::optional<Folder> target_folder;
  if (S_ISLNK(seen->st_mode)) {
    if (!link_may_be_followed(*seen, links)) return kRefusedLink;
    auto target = link_target(fd_, name);
    if (!target) return Result<ReplacedFile>::failure(target.error());
    target_folder.emplace(Folder(target->first));
    folder = target->first;
    where = std::move(target->second);
  }
  const auto current = stat_at(folder, where, AT_SYMLINK_NOFOLLOW);
  if (!current) return Result<ReplacedFile>::failure(current.error());
  if (!S_ISREG(current->st_mode) || info_of(*current).id != replaced.id) {
    return Result<ReplacedFile>::failure(EEXIST);
  }
  // The old file, for its extended attributes: the one to be replaced, or none.
  auto old = open_raw(folder, where, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (old) {
    const auto old_info = info_of_descriptor(old->native_handle());
    if (!old_info || old_info->id != replaced.id) old = Result<File>::failure(EEXIST);
  }
  const std::string passing = passing_name_for(where);
  auto file = open_raw(folder, passing,
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (!file) return file.failure();
  lock_passing(*file);
  const bool kept =
      take_over_ownership(file->native_handle(), old ? old->native_handle() : -1, replaced);
  int error = file->write_at(content, 0).error();
  unlock_passing(*file);
  if (error == 0 && renameat(folder, passing.c_str(), folder, where.c_str()) != 0) error = errno;
  if (error == 0) return ReplacedFile{std::move(*file), kept};
  unlinkat(folder, passing.c_str(), 0);
  return Result<ReplacedFile>::failure(error);
}

Result<bool> Folder::remove_abandoned(const std::string& name, bool dry_run) const {
  auto file = open_raw(fd_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (!file) return file.error() == ENOENT ? false : Result<bool>::failure(file.error());
  const auto info = info_of_descriptor(file->native_handle());
  if (!info) return Result<bool>::failure(info.error());
  // Made by this user, or by root (which gives a replaced file its owner's name), no longer
  // written to (a file being made is written at once), of one name, locked by no one (a process
  // that made it would hold the lock until the file had its place), and holding nothing yet or
  // what opens an inf file. A file system without locks proves nothing, and the file stays.
  constexpr std::int64_t kQuietNs = std::int64_t{60} * 1'000'000'000;
  const uid_t user = geteuid();
  if (info->kind != FileKind::regular || (info->owner != user && user != 0) ||
      file_time_now_ns() - info->modified_ns < kQuietNs) {
    return false;
  }
  if (info->links != 1 || flock(file->native_handle(), LOCK_EX | LOCK_NB) != 0) return false;
  // What such a file holds: nothing yet, or an inf file's content, which opens with a seal.
  char seal[4];
  const ssize_t got = pread(file->native_handle(), seal, sizeof seal, 0);
  if (got < 0 || std::any_of(seal, seal + got, [](char c) {
        return !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
      })) {
    return false;
  }
  // Still the file under that name.
  const auto again = stat_at(fd_, name, AT_SYMLINK_NOFOLLOW);
  if (!again || info_of(*again).id != info->id) return false;
  if (dry_run) return true;
  if (unlinkat(fd_, name.c_str(), 0) != 0) return Result<bool>::failure(errno);
  return true;
}

Result<PendingFile> PendingFile::begin(const std::string& path) {
  const std::string_view name = last_name(path);
  if (name.empty() || name == "." || name == "..") return Result<PendingFile>::failure(EISDIR);
  auto folder = Folder::open(folder_of(path));
  if (!folder) return folder.failure();
  const auto there = stat_at(folder->fd_, std::string(name), 0);
  if (there && S_ISDIR(there->st_mode)) return Result<PendingFile>::failure(EISDIR);
#ifdef O_TMPFILE
  auto unnamed = open_raw(folder->fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC);
  if (unnamed) {
    return PendingFile(std::move(*folder), std::move(*unnamed), std::string(name), {});
  }
  if (unnamed.error() != EOPNOTSUPP && unnamed.error() != EISDIR && unnamed.error() != EINVAL) {
    return unnamed.failure();
  }
#endif
  std::string passing = passing_name_for(std::string(name));
  auto named =
      open_raw(folder->fd_, passing, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (!named) return named.failure();
  return PendingFile(std::move(*folder), std::move(*named), std::string(name), std::move(passing));
}

Result<void> PendingFile::put_in_place() {
  if (auto synced = file_.sync(); !synced) return synced;
#ifdef O_TMPFILE
  if (passing_.empty()) {
    // A name first, since a link cannot replace what is there; then the rename that does.
    std::string passing = passing_name_for(name_);
    if (auto linked = link_unnamed(file_.native_handle(), folder_.fd_, passing); !linked) {
      return linked;
    }
    passing_ = std::move(passing);
  }
#endif
  if (renameat(folder_.fd_, passing_.c_str(), folder_.fd_, name_.c_str()) != 0) {
    return Result<void>::failure(errno);
  }
  placed_ = true;
  return {};
}

PendingFile::~PendingFile() {
  if (!placed_ && !passing_.empty()) unlinkat(folder_.fd_, passing_.c_str(), 0);
}

std::int64_t file_time_now_ns() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return nanoseconds_of(now);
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
  std::signal(SIGXFSZ, SIG_IGN);
}

bool is_terminal(StandardStream stream) { return isatty(descriptor_of(stream)) == 1; }

std::size_t terminal_width(StandardStream stream) {
  struct winsize size {};
  if (ioctl(descriptor_of(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

namespace {

// The first character of a small file of the system's (in /sys); 0 when it cannot be read.
char first_character_of(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return 0;
  char c = 0;
  const ssize_t got = ::read(fd, &c, 1);
  ::close(fd);
  return got == 1 ? c : 0;
}

}  // namespace

bool is_rotational(std::uint64_t device) {
  const auto id = static_cast<dev_t>(device);
  char path[96];
  std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/queue/rotational", major(id), minor(id));
  char rotational = first_character_of(path);
  if (rotational == 0) {
    // A partition has no queue of its own: its disk's, the folder above it, is the one.
    std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/../queue/rotational", major(id),
                  minor(id));
    rotational = first_character_of(path);
  }
  return rotational == '1';
}

std::size_t open_file_limit() {
  // Without a limit, the one no process can pass: the system's fs.nr_open, 2^20 unless raised.
  constexpr std::size_t kSystemFileLimit = std::size_t{1} << 20;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return kSystemFileLimit;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace lomvik::io
