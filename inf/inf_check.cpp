#include "inf/inf_check.h"

#include <cerrno>
#include <optional>
#include <span>

#include "inf/file_open.h"
#include "inf/inf_file.h"

namespace lomvik {

namespace {

// Fills check with the problem of a file that could not be opened; false then.
bool opened(const OpenedFile& file, CheckProblem unreadable, CheckProblem not_regular,
            InfCheck& check) {
  switch (file.problem) {
    case OpenProblem::none:
      return true;
    case OpenProblem::cannot_open:
      check.problem = unreadable;
      break;
    case OpenProblem::not_regular:
      check.problem = not_regular;
      break;
    case OpenProblem::locked:
      check.problem = CheckProblem::inf_locked;
      break;
  }
  check.read_problem = FileCrcProblem::read_failed;
  check.error = file.error;
  return false;
}

}  // namespace

InfCheck check_file(const CheckTarget& target) {
  InfCheck check;
  const std::string inf_name = inf_name_for(target.data_name);
  OpenedFile inf = open_for_reading(
      {target.folder, inf_name, target.inf_listed_regular, false, io::LockKind::shared});
  if (!opened(inf, CheckProblem::inf_unreadable, CheckProblem::inf_not_regular, check)) {
    return check;
  }
  // The data file is opened before the inf file is judged: an inf file that is the data file under
  // another name is that, whatever its bytes (Lomvik never stamps a file into itself, and a file
  // made to match itself proves nothing). A data file that cannot be opened is reported once the
  // inf file has been found well formed.
  InfCheck data_check;
  OpenedFile data = open_for_reading({target.folder, target.data_name, target.data_listed_regular,
                                      target.block_device_allowed, std::nullopt});
  const bool data_opened =
      opened(data, CheckProblem::data_unreadable, CheckProblem::data_not_regular, data_check);
  if (data_opened && data.info.id == inf.info.id) {
    check.problem = CheckProblem::inf_is_data;
    return check;
  }

  const InfContent content = read_inf_content(*inf.file, inf.info, target.waited_for_disk);
  inf.file.reset();  // the lock is given back
  if (!content.read.ok()) {
    check.problem = CheckProblem::inf_unreadable;
    check.read_problem = content.read.problem;
    check.error = content.read.error;
    return check;
  }
  if (!content.well_formed()) {
    check.problem = CheckProblem::inf_malformed;
    check.inf_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(content.read.length, kInfFieldsLength));
    return check;
  }
  check.stored_seal = *content.seal;
  check.stored_data = *content.stored_data;
  check.body_crc = content.body_crc;
  check.inf_modified_ns = inf.info.modified_ns;

  if (!data_opened) {
    check.problem = data_check.problem;
    check.read_problem = data_check.read_problem;
    check.error = data_check.error;
    return check;
  }
  ReadOptions options;
  options.bytes_read = target.bytes_read;
  options.waited_for_disk = target.waited_for_disk;
  const FileCrc crc = crc_of_file(*data.file, data.info, 0, options);
  if (!crc.ok()) {
    check.problem = CheckProblem::data_unreadable;
    check.read_problem = crc.problem;
    check.error = crc.error;
    return check;
  }
  check.data_crc = crc.crc;
  check.data_length = crc.length;
  check.data_modified_ns = data.info.modified_ns;
  return check;
}

}  // namespace lomvik
