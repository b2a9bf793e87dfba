// The lock that keeps two history updates (the daemon's and `loadscope -run`'s)
// from losing each other's entry: an exclusive flock on the data directory.
// Any user who can open that directory can take the same lock, so the wait
// for it is bounded: past the bound the update goes on without the lock and
// says so in the log, and a stranger holding the lock delays a sample by no
// more than that. While the file keeps changing under the lock (another
// update at work, which a stranger who cannot write the directory cannot
// fake), the bound is extended, up to one and a half times the wait in all:
// whatever anyone does to the files, no update waits longer.
#pragma once

#include <chrono>
#include <string>

#include "common/unique_fd.h"

namespace loadscope {

class UpdateLock {
 public:
  // Locks the directory open on `directory` (through a descriptor of the
  // lock's own, opened on it), trying again and again until `wait` has
  // passed. `file_path` is the file to update, as shown: its last part names
  // it in the directory. When the lock is still held elsewhere as the wait
  // ends, logs a line naming that file and how long the update really
  // waited. No lock, and nothing logged, when the directory cannot be opened
  // again: writing into it fails on its own.
  UpdateLock(int directory, const std::string& file_path, std::chrono::milliseconds wait);
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

  // True while the lock is held (until the object goes, which releases it).
  bool held() const { return held_; }

 private:
  void lock_within(const std::string& file_path, std::chrono::milliseconds wait);

  common::UniqueFd directory_;
  bool held_ = false;
};

// The log line of an update that goes on without the lock after `waited`.
std::string unlocked_update_message(const std::string& file_path, std::chrono::milliseconds waited);

}  // namespace loadscope
