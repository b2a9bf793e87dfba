#include "runlift/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/regular_file.h"
#include "runlift/constants.h"

namespace runlift {

RunLock take_run_lock(const std::string& path) {
  RunLock lock;
  common::RegularFile file =
      common::open_regular_at(AT_FDCWD, path, O_RDWR | O_CREAT, kLockFileMode);
  if (file.lookup != common::FileLookup::kRegular) {
    lock.error = "open " + path + ": " + common::lookup_failure(file);
    return lock;
  }
  // A looser mode left by anyone would let other users take a shared lock
  // on it and block every run.
  if (::fchmod(file.fd.get(), kLockFileMode) != 0) {
    lock.error = "chmod " + path + ": " + std::strerror(errno);
    return lock;
  }
  int locked;
  do {
    locked = ::flock(file.fd.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    lock.busy = errno == EWOULDBLOCK;
    lock.error = "lock " + path + ": " + std::strerror(errno);
    return lock;
  }
  lock.fd = std::move(file.fd);
  return lock;
}

}  // namespace runlift
