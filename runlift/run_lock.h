// One run at a time: a run holds an exclusive lock on a lock file for its
// whole life. The lock is the kernel's (flock), so it goes with the process
// that holds it, however that process ends: a killed run never blocks the
// next one.
#pragma once

#include <string>

#include "common/unique_fd.h"

namespace runlift {

struct RunLock {
  common::UniqueFd fd;  // holds the lock while open
  std::string error;    // why the lock is not held; empty when it is
  bool busy = false;    // another process holds it
};

// Takes the lock on `path` without waiting, creating the file when missing
// and setting its mode to 0600 whatever it was, so that no other user can
// open it to hold a lock of their own. Refuses a link, a FIFO or anything else than a regular file
// at the path.
RunLock take_run_lock(const std::string& path);

}  // namespace runlift
