#include "inf/file_open.h"

#include <algorithm>
#include <cerrno>
#include <span>

#include "inf/inf_file.h"

namespace lomvik {

namespace {

bool kind_allowed(io::FileKind kind, bool block_device_allowed) {
  return kind == io::FileKind::regular ||
         (block_device_allowed && kind == io::FileKind::block_device);
}

OpenedFile failure(OpenProblem problem, int error = 0) {
  OpenedFile opened;
  opened.problem = problem;
  opened.error = error;
  return opened;
}

}  // namespace

OpenedFile open_for_reading(const OpenRequest& request) {
  if (!request.listed_regular) {
    const auto seen = request.folder.stat(request.name);
    if (!seen) return failure(OpenProblem::cannot_open, seen.error());
    if (!kind_allowed(seen->kind, request.block_device_allowed)) {
      return failure(OpenProblem::not_regular);
    }
  }
  auto file =
      request.folder.open_file(request.name, io::Access::read, io::Blocking::never, request.links);
  if (!file) return failure(OpenProblem::cannot_open, file.error());
  // What was opened is what counts: the name may have been replaced since it was looked at. Its
  // size and time are taken under the lock, after any writer is done.
  const auto info = request.lock ? lock_inf_file(*file, *request.lock) : file->info();
  if (!info && request.lock && info.error() == EWOULDBLOCK) return failure(OpenProblem::locked);
  if (!info) return failure(OpenProblem::cannot_open, info.error());
  if (!kind_allowed(info->kind, request.block_device_allowed)) {
    return failure(OpenProblem::not_regular);
  }
  OpenedFile opened;
  opened.file = std::move(*file);
  opened.info = *info;
  return opened;
}

bool InfContent::well_formed() const {
  return read.ok() && read.length >= kInfFieldsLength && seal && stored_data;
}

InfContent read_inf_content(io::File& file, const io::FileInfo& info,
                            std::atomic<bool>* waited_for_disk) {
  // One pass over the whole file gives its first bytes and its CRC; the CRC from byte 4 on
  // follows by linearity: crc(head body) = crc(head) * x^(8 |body|) + crc(body).
  std::uint8_t head[kInfFieldsLength] = {};
  ReadOptions options;
  options.change_check = ChangeCheck::none;  // read under the lock: no run writes it meanwhile
  options.head = head;
  options.waited_for_disk = waited_for_disk;
  InfContent content;
  content.read = crc_of_file(file, info, 0, options);
  if (!content.read.ok()) return content;
  const std::uint64_t length = content.read.length;
  if (length >= kSealOffset + kCrcFieldLength) {
    content.seal = parse_crc_field(std::span(head).subspan<kSealOffset, kCrcFieldLength>());
  }
  if (length >= kDataCrcOffset + kCrcFieldLength) {
    content.stored_data =
        parse_crc_field(std::span(head).subspan<kDataCrcOffset, kCrcFieldLength>());
  }
  if (length > kSealedFrom) {
    const CrcValue seal_field_crc = crc_extend(0, std::span(head).first<kSealedFrom>());
    content.body_crc = static_cast<CrcValue>(content.read.crc ^
                                             crc_combine(seal_field_crc, 0, length - kSealedFrom));
  }
  return content;
}

}  // namespace lomvik
