/*
 * Writes whole strings to a descriptor, with standard output and standard error as fixed targets.
 */
#include "common/output.h"

#include <cerrno>
#include <unistd.h>

namespace common {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // After a short write, only the unwritten rest is sent again.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

void print_stdout(std::string_view text) { write_all(STDOUT_FILENO, text); }

void print_stderr(std::string_view text) { write_all(STDERR_FILENO, text); }

}  // namespace common
