#include "loadscope/history/update_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <thread>

#include "common/duration.h"
#include "common/log.h"
#include "common/path_parts.h"

namespace loadscope {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The longest a blocked wait for the lock goes on before the file and the
// deadline are looked at again.
constexpr std::chrono::milliseconds kWaitSlice = 100ms;

// A lock held by updates at work is waited for up to half the wait more,
// never longer: a hard bound that no change to the files stretches.
constexpr int kExtensionDivisor = 2;

// What changes when an update replaces the file: its inode, size and time.
struct FileState {
  ino_t inode = 0;
  off_t size = -1;
  std::int64_t modified_ns = 0;
  bool operator==(const FileState&) const = default;
};

FileState file_state(int directory, const std::string& name) {
  struct stat status;
  if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return {status.st_ino, status.st_size,
          std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec};
}

enum class Attempt { kLocked, kHeldElsewhere, kFailed };

Attempt try_lock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Attempt::kLocked;
    if (errno == EWOULDBLOCK) return Attempt::kHeldElsewhere;
    if (errno != EINTR) return Attempt::kFailed;
  }
}

void ignore_signal(int) {}

// A timer that sends SIGALRM to the calling thread every `slice` while it
// lives, with a handler that does nothing and restarts no call: a blocking
// call it interrupts fails with EINTR. Repeating, so that a signal that
// comes before the call blocks is followed by another. The process's own
// disposition of SIGALRM is restored when it goes.
class InterruptingTimer {
 public:
  explicit InterruptingTimer(std::chrono::nanoseconds slice) {
    struct sigaction quiet = {};
    quiet.sa_handler = ignore_signal;
    sigemptyset(&quiet.sa_mask);
    if (::sigaction(SIGALRM, &quiet, &previous_) != 0) return;
    installed_ = true;
    struct sigevent event = {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGALRM;
    event._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return;
    created_ = true;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(slice);
    const timespec every{static_cast<time_t>(seconds.count()),
                         static_cast<long>((slice - seconds).count())};
    const itimerspec period{every, every};
    armed_ = ::timer_settime(timer_, 0, &period, nullptr) == 0;
  }
  ~InterruptingTimer() {
    if (created_) ::timer_delete(timer_);
    if (!installed_) return;
    // A signal still pending (where SIGALRM is blocked) is taken here, not
    // left to the restored disposition.
    sigset_t pending;
    if (::sigpending(&pending) == 0 && sigismember(&pending, SIGALRM)) {
      sigset_t alarm;
      sigemptyset(&alarm);
      sigaddset(&alarm, SIGALRM);
      const timespec now{0, 0};
      ::sigtimedwait(&alarm, nullptr, &now);
    }
    ::sigaction(SIGALRM, &previous_, nullptr);
  }
  InterruptingTimer(const InterruptingTimer&) = delete;
  InterruptingTimer& operator=(const InterruptingTimer&) = delete;

  bool armed() const { return armed_; }

 private:
  struct sigaction previous_ = {};
  timer_t timer_ = {};
  bool installed_ = false;
  bool created_ = false;
  bool armed_ = false;
};

// Waits for the lock for about `slice` at most, blocked in flock: the kernel
// wakes a blocked waiter when the lock is released, where polling would
// rarely hit the moment between two updates of a process that updates in a
// loop, and would starve.
Attempt wait_for_lock(int fd, std::chrono::nanoseconds slice) {
  // A zero time would disarm the timer and leave the wait unbounded.
  slice = std::max<std::chrono::nanoseconds>(slice, 1ms);
  InterruptingTimer timer(slice);
  if (!timer.armed()) {
    std::this_thread::sleep_for(slice);
    return try_lock(fd);
  }
  if (::flock(fd, LOCK_EX) == 0) return Attempt::kLocked;
  return errno == EINTR ? Attempt::kHeldElsewhere : Attempt::kFailed;
}

}  // namespace

UpdateLock::UpdateLock(const std::string& file_path, std::chrono::milliseconds wait)
    : directory_(::open(common::split_path(file_path).directory_to_open().c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  lock_within(file_path, wait);
}

UpdateLock::UpdateLock(int directory, const std::string& file_path, std::chrono::milliseconds wait)
    : directory_(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  lock_within(file_path, wait);
}

void UpdateLock::lock_within(const std::string& file_path, std::chrono::milliseconds wait) {
  if (!directory_.valid()) return;
  const std::string name = common::split_path(file_path).name;
  Clock::time_point start = Clock::now();
  Clock::time_point deadline = start + wait;
  FileState seen = file_state(directory_.get(), name);
  Attempt attempt = try_lock(directory_.get());
  for (;;) {
    if (attempt == Attempt::kLocked) {
      held_ = true;
      return;
    }
    if (attempt == Attempt::kFailed) return;  // no lock to be had: go on as the writes will
    Clock::time_point now = Clock::now();
    // A holder that keeps replacing the file is another update at work,
    // not a stranger sitting on the lock: its turn is waited out, up to a
    // longer bound.
    FileState current = file_state(directory_.get(), name);
    if (current != seen) {
      seen = current;
      deadline = std::min(now + wait, start + wait + wait / kExtensionDivisor);
    }
    if (now >= deadline) break;
    attempt = wait_for_lock(directory_.get(),
                            std::min<std::chrono::nanoseconds>(kWaitSlice, deadline - now));
  }
  common::log_line(unlocked_update_message(
      file_path, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)));
}

std::string unlocked_update_message(const std::string& file_path,
                                    std::chrono::milliseconds waited) {
  return "Updating " + file_path + " without the update lock: another process has held " +
         common::split_path(file_path).directory_to_open() + " locked for " +
         common::format_duration(waited);
}

}  // namespace loadscope
