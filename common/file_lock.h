// Exclusive flock(2) locks, taken one way everywhere.
//
// A flock lock belongs to the open file description, not to the descriptor
// or the process: it is held while any descriptor of that description is
// open, in this process or in a child that inherited one, and let go when the
// last one closes (or on LOCK_UN). Open every lock's descriptor close-on-exec
// so that no program started later keeps the lock. Two descriptions of the
// same file, even in one process, exclude each other.
//
// Waiting touches no process-wide state: no signal disposition, mask or
// timer. A bounded wait polls the lock with short pauses (a thread blocked
// in flock could only be freed by a signal); between two pauses a holder
// that lets go of the lock and takes it again at once can be missed.
#pragma once

#include <chrono>

namespace common {

// No wait: one attempt.
inline constexpr std::chrono::nanoseconds kNoLockWait{0};
// No bound: blocked in flock until the lock is taken. Only for a lock no
// one else can hold for long (a file of this process's own making).
inline constexpr std::chrono::nanoseconds kLockWaitUnbounded = std::chrono::nanoseconds::max();

// How often a bounded wait tries the lock again.
inline constexpr std::chrono::milliseconds kLockPollPause{1};

// Takes an exclusive lock on the open file of `fd`, waiting for at most
// `wait` while another description holds a lock on it (an interrupted call
// is simply made again). Returns 0 once the lock is held; EWOULDBLOCK when it
// is still held elsewhere as the wait ends; any other number is the error of
// flock itself (EBADF, ENOLCK, ...). errno is set to the same number when it
// is not 0. Taking a lock the description already holds succeeds at once.
int lock_exclusive(int fd, std::chrono::nanoseconds wait = kNoLockWait);

}  // namespace common
