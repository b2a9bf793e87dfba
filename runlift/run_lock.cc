#include "runlift/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "runlift/constants.h"

namespace runlift {

RunLock take_run_lock(const std::string& path) {
  RunLock lock;
  auto fail = [&](const char* operation, const char* reason) {
    lock.error = std::string(operation) + " " + path + ": " + reason;
    lock.fd.reset();
  };
  lock.fd.reset(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kLockFileMode));
  struct stat status;
  if (!lock.fd.valid()) {
    fail("open", std::strerror(errno));
  } else if (::fstat(lock.fd.get(), &status) != 0) {
    fail("stat", std::strerror(errno));
  } else if (!S_ISREG(status.st_mode)) {
    fail("lock", "not a regular file");
  } else {
    int locked;
    do {
      locked = ::flock(lock.fd.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      lock.busy = errno == EWOULDBLOCK;
      fail("lock", std::strerror(errno));
    }
  }
  return lock;
}

}  // namespace runlift
