#include "loadscope/history/update_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "common/duration.h"
#include "common/file_lock.h"
#include "common/log.h"
#include "common/path_parts.h"

namespace loadscope {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The longest a wait for the lock goes on before the file and the deadline
// are looked at again.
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

// Tries the lock for about `wait` at most (one attempt for none).
Attempt lock_within_slice(int fd, std::chrono::nanoseconds wait) {
  int error = common::lock_exclusive(fd, wait);
  if (error == 0) return Attempt::kLocked;
  return error == EWOULDBLOCK ? Attempt::kHeldElsewhere : Attempt::kFailed;
}

}  // namespace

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
  Attempt attempt = lock_within_slice(directory_.get(), common::kNoLockWait);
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
    attempt = lock_within_slice(directory_.get(),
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
