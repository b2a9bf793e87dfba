// The daemon's pid file: one daemon at a time holds an exclusive flock on it.
#pragma once

#include <sys/types.h>

#include <string>

#include "common/unique_fd.h"

namespace loadscope {

struct PidFileLock {
  common::UniqueFd fd;          // open for reading and writing, locked; not valid on failure
  bool held_elsewhere = false;  // another process holds the lock
  std::string failure;          // what went wrong when fd is not valid
};

// Opens `path` for reading and writing, creating it with `mode` (less the
// umask) when missing, without truncating it, and takes an exclusive
// non-blocking flock. The file is opened where it stands: a symbolic link
// at `path` is not followed, and anything but a regular file there fails the
// lock (common/regular_file.h). Since a departing daemon deletes its pid file, a lock
// may land on a file that no longer has the name: after locking, the path is
// checked to still name the locked file, and the open is retried when not.
// The descriptor is close-on-exec.
PidFileLock lock_pid_file(const std::string& path, mode_t mode);

// Writes `pid` in decimal at the start of the file on `fd`, truncates the
// file to that length and flushes it to disk. Returns what failed, or "".
std::string write_pid(int fd, pid_t pid, const std::string& path);

// True when `fd` is open on the file that `path` names itself (a symbolic
// link at `path` leading to it does not count).
bool names_same_file(int fd, const std::string& path);

}  // namespace loadscope
