#include "common/file_lock.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace common {
namespace {

using Clock = std::chrono::steady_clock;

// One flock call, made again when a signal interrupts it; 0 or the error.
int flock_once(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// `now` plus `wait`, or the farthest time when that does not fit.
Clock::time_point deadline_after(Clock::time_point now, std::chrono::nanoseconds wait) {
  if (wait >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(wait);
}

}  // namespace

int lock_exclusive(int fd, std::chrono::nanoseconds wait) {
  if (wait == kLockWaitUnbounded) return flock_once(fd, LOCK_EX);
  const Clock::time_point deadline = deadline_after(Clock::now(), wait);
  for (;;) {
    int error = flock_once(fd, LOCK_EX | LOCK_NB);
    if (error != EWOULDBLOCK) return error;
    Clock::time_point now = Clock::now();
    if (now >= deadline) {
      errno = EWOULDBLOCK;
      return EWOULDBLOCK;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(kLockPollPause, deadline - now));
  }
}

}  // namespace common
