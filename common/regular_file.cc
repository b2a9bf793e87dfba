#include "common/regular_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace common {
namespace {

// ELOOP is how O_NOFOLLOW refuses a link; ENXIO comes from a socket, a FIFO
// opened for writing without a reader and a device without its hardware;
// EISDIR from a directory opened for writing.
FileLookup lookup_of_open_failure(int error) {
  if (error == ENOENT) return FileLookup::kMissing;
  if (error == ELOOP || error == ENXIO || error == EISDIR) return FileLookup::kNotRegular;
  return FileLookup::kFailed;
}

}  // namespace

RegularFile open_regular_at(int dir_fd, const std::string& name, int flags, mode_t create_mode) {
  RegularFile file;
  int fd;
  do {
    fd = ::openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, create_mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    file.error = errno;
    file.lookup = lookup_of_open_failure(errno);
    return file;
  }
  file.fd.reset(fd);
  if (::fstat(fd, &file.status) != 0) {
    file.error = errno;
    file.fd.reset();
    return file;
  }
  if (!S_ISREG(file.status.st_mode)) {
    file.fd.reset();
    file.lookup = FileLookup::kNotRegular;
    return file;
  }
  // A descriptor of O_PATH has no status flags to clear.
  int status_flags = (flags & O_PATH) != 0 ? 0 : ::fcntl(fd, F_GETFL);
  if ((flags & O_PATH) == 0 &&
      (status_flags < 0 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0)) {
    file.error = errno;
    file.fd.reset();
    return file;
  }
  file.lookup = FileLookup::kRegular;
  return file;
}

std::string lookup_failure(const RegularFile& file) {
  if (file.error == ELOOP) return "a symbolic link, not followed";
  if (file.error != 0 && file.error != ENXIO) return std::strerror(file.error);
  return "not a regular file";
}

}  // namespace common
