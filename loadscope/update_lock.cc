#include "loadscope/update_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "common/duration.h"
#include "common/log.h"
#include "common/path_parts.h"

namespace loadscope {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Pauses between attempts: short at first, so that an update held up by
// another update of ours goes on soon after it; longer later, so that a lock
// held for long costs little.
constexpr std::chrono::milliseconds kFirstPause = 1ms;
constexpr std::chrono::milliseconds kLongestPause = 50ms;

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
  std::chrono::milliseconds pause = kFirstPause;
  for (;;) {
    Attempt attempt = try_lock(directory_.get());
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
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPause);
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
