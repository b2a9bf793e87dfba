/*
 * A one-way signal across fork made from a close-on-exec pipe created before forking: each byte
 * written by open() lets one pass() through.
 */
#include "tests/support/gate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace test_support {

Gate::Gate() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  read_fd_ = fds[0];
  write_fd_ = fds[1];
}

Gate::~Gate() {
  ::close(read_fd_);
  ::close(write_fd_);
}

void Gate::open() {
  char token = 'o';
  while (::write(write_fd_, &token, 1) < 0 && errno == EINTR) {
  }
}

bool Gate::pass() {
  char token = 0;
  for (;;) {
    ssize_t got = ::read(read_fd_, &token, 1);
    if (got == 1) return true;
    // A read of 0 means every write end is closed, so no open() can come any more.
    if (got == 0 || errno != EINTR) return false;
  }
}

}  // namespace test_support
