// One run at a time: a run holds an exclusive lock on a lock file for its
// whole life. The lock is the kernel's (flock) and only runlift's own
// process holds it: no command inherits it, so nothing a command starts (a
// daemon of a set-up script) can block later runs. A run killed outright
// lets the lock go at once; the command it had running may live on, so the
// lock file also records, while each command runs, that command's process
// group, and the next run refuses while that group still has a process.
#pragma once

#include <sys/types.h>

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

// Records in the lock file open on `lock_fd` that the command whose process
// group (and session) is `group` runs, with its leader's start time, so that
// a pid used again later is not taken for it. A failure to write is ignored:
// the record only guards against a run killed outright.
void note_running_command(int lock_fd, pid_t group, const std::string& proc_root = "/proc");

// Empties the record: the command and everything of its group have ended
// (or what is left of its group no longer counts, see ProcessRunner).
void clear_running_command(int lock_fd);

// The command recorded in the lock file open on `fd` when a process of its
// process group still runs, as "process group <n> (<command line>)"; an empty
// text when nothing is recorded or the group has ended.
std::string command_still_running(int fd, const std::string& proc_root = "/proc");

// Who holds a lock on the file open on `fd`: "process <pid> (<name>)", from
// the kernel's list of locks under `proc_root` (it takes no lock itself); an
// empty text when the list shows no holder, "another process" when the file
// cannot be examined.
std::string lock_holder(int fd, const std::string& proc_root = "/proc");

}  // namespace runlift
