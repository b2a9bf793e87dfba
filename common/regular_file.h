// Opening a file that someone else may have put in place, as a root program
// among files other users own must: the entry itself, never the target of a
// symbolic link, never waiting on a FIFO or a device, and only when it is a
// regular file. What a caller reads or copies from such a file, and the
// owner and mode it takes from it, then come from the file it holds open,
// whatever the name points at a moment later.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "common/unique_fd.h"

namespace common {

// What stands under a name.
enum class FileLookup {
  kRegular,     // a regular file, now open
  kMissing,     // nothing (ENOENT)
  kNotRegular,  // a symbolic link, a directory, a FIFO, a device or a socket
  kFailed,      // opening or examining it failed otherwise; `error` says how
};

struct RegularFile {
  FileLookup lookup = FileLookup::kFailed;
  UniqueFd fd;              // open with kRegular only
  struct stat status = {};  // fstat of the open file, with kRegular
  int error = 0;            // the system's error number when the open failed
};

// Opens `name` relative to the directory open on `dir_fd` (AT_FDCWD: the
// working directory; an absolute `name` ignores it) with `flags` (an access
// mode, O_APPEND, O_CREAT: the file's own flags) plus O_NOFOLLOW, O_NONBLOCK
// and O_CLOEXEC; `create_mode` as open() takes it with O_CREAT. A symbolic
// link as the last element of `name` is never followed (kNotRegular); the
// elements before it are. The open never blocks: a FIFO or a device opens
// at once or not at all (a FIFO opened for writing without a reader, or a
// socket: kNotRegular), and a file leased by another process fails with
// EWOULDBLOCK (kFailed) instead of waiting for the lease. Whatever is opened and is not
// a regular file is closed again (kNotRegular). For a regular file,
// O_NONBLOCK is cleared again, so the descriptor acts as a plain open's.
// With O_PATH in `flags` nothing is opened for reading or writing (no read
// permission is needed, no FIFO or device is touched), and the status alone
// is of use: a link at the name then gives kNotRegular from its status.
RegularFile open_regular_at(int dir_fd, const std::string& name, int flags, mode_t create_mode = 0);

// A short reason for a lookup other than kRegular, for messages: "a
// symbolic link, not followed", "not a regular file" (a FIFO, a device or
// a socket), or the system's text of `error` ("Is a directory", say).
std::string lookup_failure(const RegularFile& file);

}  // namespace common
