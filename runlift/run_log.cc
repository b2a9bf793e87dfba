/*
 * Opens the run's log file for appending and, when it is a regular file owned by this process's
 * user with one link, gives its descriptor to the logger; otherwise it returns the reason.
 */
#include "runlift/run_log.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/failure_text.h"
#include "common/log.h"
#include "common/regular_file.h"
#include "runlift/constants.h"

namespace runlift {

std::string copy_log_to_file(const std::string& path) {
  common::RegularFile file =
      common::open_regular_at(AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT, kLogFileMode);
  if (file.lookup != common::FileLookup::kRegular) {
    return common::failure_text("open", path, common::lookup_failure(file));
  }
  // The descriptor is released to the logger only after these checks pass, so a refused file is
  // closed when `file` goes out of scope.
  if (file.status.st_uid != ::geteuid() || file.status.st_nlink != 1) {
    return path + ": not used, it is not a file of our own with a single name";
  }
  common::copy_log_lines_to(file.fd.release());
  return "";
}

}  // namespace runlift
