#include "read/file_crc.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <malloc.h>
#endif

namespace lomvik {

namespace {

// A page: the system copies out of its page cache into a page-aligned buffer fastest.
constexpr std::size_t kBufferAlignment = 4096;

struct AlignedFree {
  void operator()(std::uint8_t* p) const {
#ifdef _WIN32
    _aligned_free(p);
#else
    std::free(p);
#endif
  }
};
using ReadBuffer = std::unique_ptr<std::uint8_t[], AlignedFree>;

// Page-aligned: the system copies into an aligned buffer several times faster. Empty when there is
// no memory for it: taken from the C library, so that a program's handler for a failed new never
// stands in the way of a read that fails on its own.
ReadBuffer make_read_buffer(std::size_t size) {
  const std::size_t rounded =
      std::max<std::size_t>((size + kBufferAlignment - 1) / kBufferAlignment, 1) * kBufferAlignment;
#ifdef _WIN32
  return ReadBuffer(static_cast<std::uint8_t*>(_aligned_malloc(rounded, kBufferAlignment)));
#else
  return ReadBuffer(static_cast<std::uint8_t*>(std::aligned_alloc(kBufferAlignment, rounded)));
#endif
}

// A small file gets a small buffer: checking many small files costs their opening, not ours.
std::size_t buffer_size_for(std::uint64_t count, std::size_t block) {
  constexpr std::uint64_t kPage = kBufferAlignment;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(block, (count + kPage - 1) / kPage * kPage));
}

Failure failure(Problem problem, int error = 0) { return {problem, error}; }

// Sees every block as it is read: copies the first bytes into the head, and counts them.
class ReadTap {
 public:
  explicit ReadTap(const ReadOptions& options)
      : head_(options.head),
        bytes_read_(options.bytes_read),
        waited_for_disk_(options.waited_for_disk),
        disk_turn_(options.disk_turn),
        cancelled_(options.cancelled) {}
  ReadTap(const ReadTap&) = delete;
  ReadTap& operator=(const ReadTap&) = delete;
  ~ReadTap() {
    if (turn_taken_) disk_turn_->give_back();
  }
  // Reads a block (first: the first of the read). A caller that wants to know whether the first
  // block had to wait for the disk, or that must take a turn at the disk before any block waits
  // for it, asks for what is in memory first (which costs nothing more when memory holds it).
  Result<std::size_t> read_block(const io::File& file, std::span<std::uint8_t> bytes,
                                 std::uint64_t offset, bool first) {
    const bool asks = (first && waited_for_disk_ != nullptr) || turn_owed();
    if (!asks) return file.read_at(bytes, offset);
    auto got = file.read_at_if_cached(bytes, offset);
    if (!got && got.error() != EWOULDBLOCK) return got;
    const std::size_t have = got ? *got : 0;
    if (have == bytes.size()) return got;
    if (waited_for_disk_ != nullptr) waited_for_disk_->store(true, std::memory_order_relaxed);
    if (turn_owed()) {
      disk_turn_->take();
      turn_taken_ = true;
      // A run stopped while this read waited for its turn reads nothing more: the reads that wait
      // after it then get theirs at once.
      if (cancelled()) return Result<std::size_t>::failure(ECANCELED);
    }
    auto rest = file.read_at(bytes.subspan(have), offset + have);
    if (!rest) return rest;
    return have + *rest;
  }
  void add(std::span<const std::uint8_t> bytes, bool first) {
    if (bytes_read_ != nullptr) bytes_read_->fetch_add(bytes.size(), std::memory_order_relaxed);
    if (!first || filled_ >= head_.size()) return;
    const std::size_t n = std::min(bytes.size(), head_.size() - filled_);
    std::memcpy(head_.data() + filled_, bytes.data(), n);
    filled_ += n;
  }
  // Whether a read that must wait for the disk has to take a turn first: it has one to take, and
  // has not yet taken it.
  bool turn_owed() const { return disk_turn_ != nullptr && !turn_taken_; }
  // Takes back what add() counted of blocks that are to be read again.
  void uncount(std::uint64_t bytes) {
    if (bytes_read_ != nullptr) bytes_read_->fetch_sub(bytes, std::memory_order_relaxed);
  }
  // Whether the caller asked for the read to end.
  bool cancelled() const { return cancelled_ != nullptr && *cancelled_ && (*cancelled_)(); }
  // A read again of the same bytes: nothing more to copy or count.
  void silence() {
    head_ = {};
    bytes_read_ = nullptr;
    waited_for_disk_ = nullptr;
  }

 private:
  std::span<std::uint8_t> head_;
  std::atomic<std::uint64_t>* bytes_read_;
  std::atomic<bool>* waited_for_disk_;
  DiskTurn* disk_turn_;
  bool turn_taken_ = false;
  const std::function<bool()>* cancelled_;
  std::size_t filled_ = 0;
};

// What a read of a range in parallel that met the disk, where it must take a turn, gives: the
// range is to be read again by one thread.
constexpr int kNeedsTheDisk = -1;

// Two threads each read and checksum every other segment of the range, each on its own core, and
// the segment CRCs are combined. Copying out of the page cache is what limits a single thread; two
// copy nearly twice as fast, and no data crosses from one core to the other. But two threads that
// both wait for a disk that turns make it seek to and fro between them: where a turn is owed, the
// threads read only what memory holds, and at the first block that is not there both stop, with
// kNeedsTheDisk.
Result<FileCrc> crc_of_range_in_parallel(const io::File& file, std::uint64_t offset,
                                         std::uint64_t count, const ReadTuning& tuning,
                                         ReadTap& tap) {
  const std::size_t block = tuning.block;
  const std::uint64_t segment = tuning.segment;
  const bool memory_only = tap.turn_owed();
  std::atomic<int> error{0};
  std::atomic<bool> short_read{false};
  std::atomic<bool> cancelled{false};
  std::atomic<bool> needs_disk{false};
  std::atomic<std::uint64_t> counted{0};
  const auto work = [&](std::uint64_t first_segment, CrcValue& total) {
    const auto buffer = make_read_buffer(block);
    if (!buffer) {
      error.store(ENOMEM, std::memory_order_relaxed);
      return;
    }
    for (std::uint64_t start = first_segment * segment; start < count; start += 2 * segment) {
      const std::uint64_t end = std::min(count, start + segment);
      CrcValue crc = 0;
      for (std::uint64_t at = start; at < end; at += block) {
        if (error.load(std::memory_order_relaxed) != 0 ||
            short_read.load(std::memory_order_relaxed) ||
            cancelled.load(std::memory_order_relaxed) ||
            needs_disk.load(std::memory_order_relaxed)) {
          return;
        }
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(block, end - at));
        const auto got = memory_only ? file.read_at_if_cached({buffer.get(), length}, offset + at)
                                     : file.read_at({buffer.get(), length}, offset + at);
        if (memory_only && ((!got && got.error() == EWOULDBLOCK) || (got && *got < length))) {
          needs_disk.store(true, std::memory_order_relaxed);
          return;
        }
        if (!got) {
          error.store(got.error(), std::memory_order_relaxed);
          return;
        }
        if (*got < length) {
          short_read.store(true, std::memory_order_relaxed);
          return;
        }
        // Only the block at 0 may fill the head, so the two threads never share it.
        tap.add({buffer.get(), length}, at == 0);
        counted.fetch_add(length, std::memory_order_relaxed);
        crc = crc_extend(crc, {buffer.get(), length});
        if (tap.cancelled()) {
          cancelled.store(true, std::memory_order_relaxed);
          return;
        }
      }
      // Each segment's CRC, shifted over the bytes that follow it, adds into the whole.
      total ^= crc_combine(crc, 0, count - end);
    }
  };
  CrcValue totals[2] = {0, 0};
  std::thread helper;
  try {
    helper = std::thread(work, 1, std::ref(totals[1]));
  } catch (const std::system_error&) {
    // No second thread to be had (a limit on processes): this one reads every segment.
  } catch (const std::bad_alloc&) {
    // Nor the memory to start one.
  }
  work(0, totals[0]);
  if (helper.joinable()) {
    helper.join();
  } else {
    work(1, totals[1]);
  }
  if (error != 0) return failure(Problem::read_failed, error);
  if (cancelled) return failure(Problem::cancelled);
  if (needs_disk) {
    tap.uncount(counted);
    return failure(Problem::read_failed, kNeedsTheDisk);
  }
  if (short_read) return failure(Problem::ended_early);
  return FileCrc{static_cast<CrcValue>(totals[0] ^ totals[1]), count};
}

// Exactly count bytes from offset.
Result<FileCrc> crc_of_range(const io::File& file, std::uint64_t offset, std::uint64_t count,
                             const ReadTuning& tuning, ReadTap& tap) {
  if (count >= 2 * tuning.segment && std::thread::hardware_concurrency() >= 2) {
    auto crc = crc_of_range_in_parallel(file, offset, count, tuning, tap);
    if (crc || crc.failure().error != kNeedsTheDisk) return crc;
    // What memory held is read again, from memory, on the way to what it did not.
  }
  const std::size_t block = buffer_size_for(count, tuning.block);
  const auto buffer = make_read_buffer(block);
  if (!buffer) return failure(Problem::read_failed, ENOMEM);
  CrcValue crc = 0;
  for (std::uint64_t done = 0; done < count;) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block, count - done));
    const auto got = tap.read_block(file, {buffer.get(), wanted}, offset + done, done == 0);
    if (!got) {
      return tap.cancelled() ? failure(Problem::cancelled)
                             : failure(Problem::read_failed, got.error());
    }
    if (*got < wanted) return failure(Problem::ended_early);
    tap.add({buffer.get(), wanted}, true);
    crc = crc_extend(crc, {buffer.get(), wanted});
    done += wanted;
    if (tap.cancelled()) return failure(Problem::cancelled);
  }
  return FileCrc{crc, count};
}

// From the current position until a read gives nothing.
Result<FileCrc> crc_to_end(io::File& file, const ReadTuning& tuning, ReadTap& tap) {
  const auto buffer = make_read_buffer(tuning.block);
  if (!buffer) return failure(Problem::read_failed, ENOMEM);
  CrcValue crc = 0;
  std::uint64_t length = 0;
  for (;;) {
    const auto got = file.read({buffer.get(), tuning.block});
    if (!got) return failure(Problem::read_failed, got.error());
    if (*got == 0) break;
    tap.add({buffer.get(), *got}, true);
    crc = crc_extend(crc, {buffer.get(), *got});
    length += *got;
    if (tap.cancelled()) return failure(Problem::cancelled);
  }
  return FileCrc{crc, length};
}

bool same_content_marks(const io::FileInfo& before, const io::FileInfo& after) {
  return before.size == after.size && before.modified_ns == after.modified_ns &&
         before.changed_ns == after.changed_ns;
}

std::int64_t last_change_ns(const io::FileInfo& info) {
  return std::max(info.modified_ns, info.changed_ns);
}

// A write moves a file's times only to the tick of the clock that the file system keeps them by:
// a write during the read, in the tick of the file's last change, would leave them as they were.
// Waits until that tick is past, so that any write from then on shows. The system stamps files
// from a clock that may run a scheduler tick (at most 10 ms) behind its own; file systems that
// keep times to the second or two (FAT, exFAT, ext4 with small inodes) show it in times without
// milliseconds, and wait longer. A time far ahead of the clock (another machine's, an archive
// restored with its times) is not waited for: any write from now on gives the file the present
// time, which is not that one. Far: beyond what a file server's clock may run ahead of this
// machine's, whose times such a file system's files carry.
constexpr std::chrono::nanoseconds kClockLag = std::chrono::milliseconds(20);
constexpr std::chrono::nanoseconds kServerClockAhead = std::chrono::hours(1);

bool dated_ahead(std::int64_t last_ns) {
  using namespace std::chrono;
  const auto now = duration_cast<nanoseconds>(system_clock::now().time_since_epoch());
  return nanoseconds(last_ns) > now + kServerClockAhead;
}

void wait_until_writes_show(const io::FileInfo& info) {
  using namespace std::chrono;
  constexpr nanoseconds kCoarseTick = 2s;
  const std::int64_t last = last_change_ns(info);
  if (dated_ahead(last)) return;
  const bool coarse = last % 1'000'000 == 0;
  const nanoseconds settle = kClockLag + (coarse ? kCoarseTick : nanoseconds(0));
  const auto now = duration_cast<nanoseconds>(system_clock::now().time_since_epoch());
  const nanoseconds left = nanoseconds(last) + settle - now;
  if (left > nanoseconds(0)) std::this_thread::sleep_for(std::min(left, settle));
}

// Whether a write call that began before the read could still be going on: the system moves a
// file's times once, when the call begins, and a call that writes the whole file may last as long
// as copying it (a second and more for a large one on a slow disk). Generous on purpose: a file
// changed this recently is only read once more. A file dated ahead of the clock was not: a write
// call begun since would have given it the time it began.
bool changed_recently(const io::FileInfo& info) {
  if (dated_ahead(last_change_ns(info))) return false;
  constexpr std::int64_t kSecond = 1'000'000'000;
  // What any write call may last, a small one on a busy machine included.
  constexpr std::int64_t kLeastWindow = 5 * kSecond;
  // And one more second for each 16 MiB: a slow disk, or a network file system, writes that much.
  constexpr std::int64_t kSlowestBytesPerSecond = std::int64_t{16} << 20;
  const std::int64_t window =
      kLeastWindow + static_cast<std::int64_t>(info.size) / kSlowestBytesPerSecond * kSecond;
  return io::file_time_now_ns() - last_change_ns(info) < window;
}

// How many reads a file changed recently, read without a lease, may take before two agree: a file
// that changes between each of five reads is being written all along, and is reported as changed.
constexpr int kMostReads = 5;

}  // namespace

ReadExtent read_extent(const io::FileInfo& info, SizeTrust trust) {
  switch (info.kind) {
    case io::FileKind::regular:
      return info.size > 0 || trust == SizeTrust::reported_size_only ? ReadExtent::reported_size
                                                                     : ReadExtent::to_end;
    case io::FileKind::block_device:
      return ReadExtent::end_offset;
    case io::FileKind::directory:
      return ReadExtent::refused;
    default:
      return ReadExtent::to_end;
  }
}

namespace {

// One read of the file's bytes from offset, as far as its kind says.
Result<FileCrc> read_once(io::File& file, const io::FileInfo& info, std::uint64_t offset,
                          const ReadOptions& options, ReadTap& tap) {
  switch (read_extent(info, options.size_trust)) {
    case ReadExtent::refused:
      return failure(Problem::read_failed, EISDIR);
    case ReadExtent::reported_size:
      return crc_of_range(file, offset, info.size > offset ? info.size - offset : 0, options.tuning,
                          tap);
    case ReadExtent::end_offset: {
      const auto end = file.end_offset();
      if (!end) return failure(Problem::read_failed, end.error());
      return crc_of_range(file, offset, *end > offset ? *end - offset : 0, options.tuning, tap);
    }
    case ReadExtent::to_end:
      if (offset > 0) {
        const auto at = file.seek(offset);
        if (!at) return failure(Problem::read_failed, at.error());
      }
      return crc_to_end(file, options.tuning, tap);
  }
  return failure(Problem::read_failed, EINVAL);
}

}  // namespace

Result<FileCrc> crc_of_file(io::File& file, const io::FileInfo& info, std::uint64_t offset,
                            const ReadOptions& options) {
  ReadTap tap(options);
  const bool regular = info.kind == io::FileKind::regular;
  io::WriteWatch watch = io::WriteWatch::unavailable;
  bool read_twice = false;
  if (options.change_check == ChangeCheck::strict && regular) {
    // A write already under way when the file was opened moves neither size nor time afterwards.
    watch = file.watch_for_writers();
    if (watch == io::WriteWatch::writers_open) return failure(Problem::changed);
    if (watch == io::WriteWatch::unavailable) {
      wait_until_writes_show(info);
      read_twice = changed_recently(info);
    }
  }
  // A regular file's size and time of change tell whether it was written to while it was read; a
  // pipe's times move with every write and tell nothing.
  const bool look_again = options.change_check != ChangeCheck::none && regular;
  std::optional<FileCrc> agreed;
  for (int read = 0; read < kMostReads; ++read) {
    if (read > 0) {
      // Read again from where the first read began: a file read to its end (one whose size says
      // 0) is read by position, and would otherwise be read again from its end, as empty.
      const auto at = file.seek(offset);
      if (!at) return failure(Problem::read_failed, at.error());
    }
    auto result = read_once(file, info, offset, options, tap);
    if (!result && result.failure().problem == Problem::read_failed) return result;
    if (look_again) {
      const auto after = file.info();
      if (!after) return failure(Problem::read_failed, after.error());
      if (!same_content_marks(info, *after)) return failure(Problem::changed);
      if (watch == io::WriteWatch::watching && file.writer_came()) {
        return failure(Problem::changed);
      }
    }
    if (!result || !read_twice) return result;
    if (agreed && agreed->crc == result->crc && agreed->length == result->length) return result;
    agreed = *result;
    tap.silence();
  }
  return failure(Problem::changed);
}

Result<GrantedCrc> crc_of_file_granted(const io::File& file, const io::FileInfo& info,
                                       std::uint64_t offset, CrcValue crc_before,
                                       const std::function<bool(std::uint64_t)>& grant,
                                       const ReadOptions& options) {
  ReadTap tap(options);
  const std::uint64_t size = info.size;
  const auto buffer = make_read_buffer(buffer_size_for(size, options.tuning.block));
  if (!buffer) return failure(Problem::read_failed, ENOMEM);
  GrantedCrc result{crc_before, std::min(offset, size), false};
  const std::size_t block = buffer_size_for(size, options.tuning.block);
  bool first = true;
  while (result.end < size) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block, size - result.end));
    if (!grant(wanted)) break;
    const auto got = tap.read_block(file, {buffer.get(), wanted}, result.end, first);
    if (!got) {
      return tap.cancelled() ? failure(Problem::cancelled)
                             : failure(Problem::read_failed, got.error());
    }
    if (*got < wanted) return failure(Problem::ended_early);
    tap.add({buffer.get(), wanted}, first);
    result.crc = crc_extend(result.crc, {buffer.get(), wanted});
    result.end += wanted;
    first = false;
    if (tap.cancelled()) return failure(Problem::cancelled);
  }
  result.whole = result.end == size;
  const auto after = file.info();
  if (!after) return failure(Problem::read_failed, after.error());
  if (!same_content_marks(info, *after)) return failure(Problem::changed);
  return result;
}

}  // namespace lomvik
