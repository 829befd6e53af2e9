#include "inf/inf_file.h"

#include <algorithm>
#include <cerrno>
#include <span>
#include <thread>

#include "read/file_crc.h"
#include "read/open.h"

namespace lomvik {

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Failure write_failure(const Failure& failure) {
  if (failure.problem == Problem::foreign_link) return failure;
  if (failure.error == EEXIST) return {Problem::replaced, 0};
  return {Problem::cannot_write, failure.error};
}

// How many times a writer takes the lock again when another run put a new file in its place.
constexpr int kLockAttempts = 4;

// The bytes of the locked file from offset to its end.
Result<std::string> rest_of(const LockedInf& locked, std::uint64_t offset) {
  std::string rest;
  if (locked.info.size <= offset) return rest;
  rest.resize(static_cast<std::size_t>(locked.info.size - offset));
  const auto got =
      locked.file.read_at({reinterpret_cast<std::uint8_t*>(rest.data()), rest.size()}, offset);
  if (!got) return Failure{Problem::read_failed, got.error()};
  if (*got != rest.size()) return Failure{Problem::ended_early, 0};
  return rest;
}

}  // namespace

Result<InfContent> read_inf_content(io::File& file, const io::FileInfo& info,
                                    std::atomic<bool>* waited_for_disk) {
  // One pass over the whole file gives its first bytes and its CRC; the CRC from byte 4 on
  // follows by linearity: crc(head body) = crc(head) * x^(8 |body|) + crc(body).
  InfContent content;
  ReadOptions options;
  options.change_check = ChangeCheck::none;  // read under the lock: no run writes it meanwhile
  options.size_trust = SizeTrust::reported_size_only;
  options.head = content.head;
  options.waited_for_disk = waited_for_disk;
  const auto read = crc_of_file(file, info, 0, options);
  if (!read) return read.failure();
  const std::uint64_t length = read->length;
  content.length = length;
  const std::span<const std::uint8_t, kInfFieldsLength> head(content.head);
  if (length >= kSealOffset + kCrcFieldLength) {
    content.seal = parse_crc_field(head.subspan<kSealOffset, kCrcFieldLength>());
  }
  if (length >= kDataCrcOffset + kCrcFieldLength) {
    content.stored_data = parse_crc_field(head.subspan<kDataCrcOffset, kCrcFieldLength>());
  }
  if (length > kSealedFrom) {
    const CrcValue seal_field_crc = crc_extend(0, head.first<kSealedFrom>());
    content.body_crc =
        static_cast<CrcValue>(read->crc ^ crc_combine(seal_field_crc, 0, length - kSealedFrom));
  }
  return content;
}

Result<LockedInf> lock_inf(const InfPlace& place, io::LockKind kind,
                           const std::optional<io::FileId>& data_id) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    auto opened = open_for_reading({place.folder, place.name, place.listed_regular && attempt == 0,
                                    false, kind, kInfLockPatience, place.links});
    if (!opened) return opened.failure();
    if (data_id && opened->info.id == *data_id) return Failure{Problem::is_data, 0};
    // A reader reads whichever file it locked, whole. A writer writes the file its name leads to:
    // one that another run put in its place while this one waited is locked instead.
    if (kind == io::LockKind::shared) return LockedInf{std::move(opened->file), opened->info};
    const auto named = place.folder.stat(place.name);
    if (named && named->id == opened->info.id) {
      return LockedInf{std::move(opened->file), opened->info};
    }
  }
  return Failure{Problem::replaced, 0};
}

Result<io::File> create_inf(const InfPlace& place, std::string_view text, bool* through_link) {
  if (through_link != nullptr) *through_link = false;
  auto made = place.folder.create_whole(place.name, text);
  if (made) return std::move(*made);
  if (through_link != nullptr) *through_link = true;
  if (made.error() != EEXIST) return Failure{Problem::cannot_write, made.error()};
  const auto seen = place.folder.stat(place.name, false);
  if (!seen || seen->kind != io::FileKind::symbolic_link || place.folder.stat(place.name)) {
    return Failure{Problem::cannot_write, EEXIST};
  }
  // A link that leads to where nothing is yet: the file is made there, if the link may be
  // followed, and written under the lock.
  auto file =
      place.folder.open_file(place.name, io::Access::write, io::Blocking::never, place.links);
  if (!file) return write_failure(file.failure());
  if (const auto locked = file->lock(io::LockKind::exclusive, kInfLockPatience); !locked) {
    if (locked.error() == EWOULDBLOCK) return Failure{Problem::locked, 0};
    return Failure{Problem::cannot_write, locked.error()};
  }
  const auto info = file->info();
  if (!info) return Failure{Problem::cannot_write, info.error()};
  if (info->kind != io::FileKind::regular || info->size != 0) {
    return Failure{Problem::cannot_write, EEXIST};
  }
  if (const auto written = file->write_at(text, 0); !written) {
    return Failure{Problem::cannot_write, written.error()};
  }
  return std::move(*file);
}

namespace {

// Whether rewrite_inf puts a new file in the place of the locked one, instead of writing it.
bool replaces(const LockedInf& locked, std::size_t length, bool whole) {
  return locked.info.links > 1 || (whole && locked.info.size > length);
}

Result<void> refused_if(int error) {
  if (error != 0) return Failure{Problem::cannot_write, error};
  return {};
}

}  // namespace

Result<void> could_create_inf(const InfPlace& place) {
  return refused_if(place.folder.write_refusal());
}

Result<void> could_rewrite_inf(const InfPlace& place, const LockedInf& locked, std::size_t length,
                               bool whole) {
  const int refused = locked.file.write_refusal();
  if (!replaces(locked, length, whole)) return refused_if(refused);
  // The new file is made in the folder and renamed over the old one, which an immutable or
  // append-only file refuses.
  return refused_if(refused == EPERM ? EPERM : place.folder.write_refusal());
}

Result<io::ReplacedFile> rewrite_inf(const InfPlace& place, const LockedInf& locked,
                                     std::string_view text, bool whole) {
  if (replaces(locked, text.size(), whole)) {
    // The file as it is to be, made whole beside it and put in its place.
    std::string content(text);
    if (!whole) {
      auto rest = rest_of(locked, text.size());
      if (!rest) return rest.failure();
      content += *rest;
    }
    auto made = place.folder.replace_whole(place.name, content, locked.info, place.links);
    if (!made) return write_failure(made.failure());
    return made;
  }
  // One write over the start of the very file locked, whatever the name leads to since: it
  // happens whole or not at all, even when the run is killed.
  auto file =
      place.folder.open_file(place.name, io::Access::update, io::Blocking::never, place.links);
  if (!file) return write_failure(file.failure());
  const auto info = file->info();
  if (!info) return Failure{Problem::cannot_write, info.error()};
  if (info->id != locked.info.id) return Failure{Problem::replaced, 0};
  if (const auto written = file->write_at(text, 0); !written) {
    return Failure{Problem::cannot_write, written.error()};
  }
  return io::ReplacedFile{std::move(*file)};
}

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

// How finely a file system keeps times, as far as one time tells: a time without a fraction of a
// second comes from one that keeps whole seconds, or two (FAT keeps even ones); any other is kept
// to the tick of the system's file clock.
std::int64_t resolution_of(std::int64_t modified_ns) {
  if (modified_ns % kSecond != 0) return 1;
  return modified_ns % (2 * kSecond) == 0 ? 2 * kSecond : kSecond;
}

// The first time such a file system keeps that is later than modified_ns.
std::int64_t first_later_than(std::int64_t modified_ns) {
  const std::int64_t resolution = resolution_of(modified_ns);
  return modified_ns - modified_ns % resolution + resolution;
}

}  // namespace

void wait_until_later_than(std::int64_t modified_ns) {
  const std::int64_t later = first_later_than(modified_ns);
  // The current tick of the clock: at least a tenth of a second, where the file system keeps
  // times more finely than that.
  const std::int64_t tick = std::max<std::int64_t>(resolution_of(modified_ns), kSecond / 10);
  const std::int64_t start = io::file_time_now_ns();
  // A time further ahead than that (another machine's clock, an archive restored with its times)
  // is not waited for: the stamp is given a later time instead (keep_later_than).
  if (later - start > tick) return;
  for (std::int64_t now = start; now < later; now = io::file_time_now_ns()) {
    std::this_thread::sleep_for(
        std::chrono::nanoseconds(std::clamp<std::int64_t>(later - now, 1'000'000, 50'000'000)));
  }
}

void keep_later_than(io::File& file, std::int64_t modified_ns) {
  const std::int64_t later = first_later_than(modified_ns);
  // A data file last changed long before now needs no look: the write gave the file a later time.
  if (io::file_time_now_ns() - later > kSecond) return;
  // Else the file's own time, which a slow write or rename (a network file system) may have left
  // behind the clock.
  const auto written = file.info();
  if (written && written->modified_ns < later) (void)file.set_modified(later);
}

std::string sealed_new_inf(CrcValue data_crc) {
  std::string text = new_inf_text(data_crc);
  const CrcValue seal = crc_extend(0, bytes_of(text).subspan(kSealedFrom));
  text.replace(kSealOffset, kCrcFieldLength, format_crc(seal));
  return text;
}

std::string sealed_fields(const InfContent& content, CrcValue new_data) {
  // By linearity only the changed field needs reading again: crc(new tail) = crc(old tail) +
  // (crc(new field) + crc(old field)) * x^(8 |rest|). A file shorter than the two fields ends with
  // the new field.
  const std::string new_field = format_crc(new_data);
  CrcValue seal = crc_extend(0, bytes_of(new_field));
  if (holds_fields(content.length)) {
    const CrcValue old_field_crc = crc_extend(
        0, std::span<const std::uint8_t>(content.head).subspan(kDataCrcOffset, kCrcFieldLength));
    seal = static_cast<CrcValue>(content.body_crc ^
                                 crc_combine(static_cast<CrcValue>(seal ^ old_field_crc), 0,
                                             content.length - kInfFieldsLength));
  }
  return format_crc(seal) + new_field;
}

std::string seal_of(const InfContent& content) { return format_crc(content.body_crc); }

}  // namespace lomvik
