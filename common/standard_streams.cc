#include "common/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/unique_fd.h"

namespace common {

bool open_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open() takes the lowest free descriptor, which is this one: the ones
    // below it are open.
    UniqueFd opened(::open("/dev/null", O_RDWR));
    if (opened.get() != fd) return false;
    opened.release();  // stays open as the standard descriptor
  }
  return true;
}

}  // namespace common
