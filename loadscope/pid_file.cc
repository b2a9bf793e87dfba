#include "loadscope/pid_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/failure_text.h"
#include "common/file_lock.h"
#include "common/output.h"
#include "common/regular_file.h"
#include "loadscope/paths.h"

namespace loadscope {
namespace {

// Renaming and recreating the file between every open and lock is the only
// way to run out of attempts; it would take a hostile process to do that.
constexpr int kLockAttempts = 100;

}  // namespace

bool names_same_file(int fd, const std::string& path) {
  struct stat opened, named;
  if (::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

PidFileLock lock_pid_file(const std::string& path, mode_t mode) {
  PidFileLock lock;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    common::RegularFile file = common::open_regular_at(AT_FDCWD, path, O_RDWR | O_CREAT, mode);
    if (file.lookup != common::FileLookup::kRegular) {
      lock.failure = common::failure_text("open", path, common::lookup_failure(file));
      return lock;
    }
    if (int error = common::lock_exclusive(file.fd.get()); error != 0) {
      bool held = error == EWOULDBLOCK;
      lock.failure = held ? kLockHeldFailure : common::failure_text("flock", path, error);
      lock.held_elsewhere = held;
      return lock;
    }
    if (names_same_file(file.fd.get(), path)) {
      lock.fd = std::move(file.fd);
      return lock;
    }
    // The file was deleted or replaced after the open: it is closed as this
    // round ends, and the next one tries the new file.
  }
  lock.failure = "open " + path + ": the file keeps being replaced";
  return lock;
}

std::string write_pid(int fd, pid_t pid, const std::string& path) {
  std::string digits = std::to_string(pid);
  if (::lseek(fd, 0, SEEK_SET) != 0) return common::failure_text("seek", path, errno);
  if (!common::write_all(fd, digits)) return common::failure_text("write", path, errno);
  if (::ftruncate(fd, static_cast<off_t>(digits.size())) != 0)
    return common::failure_text("truncate", path, errno);
  if (::fsync(fd) != 0) return common::failure_text("sync", path, errno);
  return "";
}

}  // namespace loadscope
