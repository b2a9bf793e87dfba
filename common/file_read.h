// Reading a file whole, or up to a bound: the one way both programs read
// /proc files, settings, records and histories. Errors are values; memory
// that cannot be had for the bytes is a failed read, never an exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace common {

// Where a read may stop before the end of data.
struct ReadBound {
  // The most bytes read and kept: nothing past them is read. A caller that
  // must tell a file longer than its limit asks for one byte more.
  std::size_t most = SIZE_MAX;
  // Reading also stops once the bytes read hold `enough` of `delimiter`,
  // for a caller that needs only what comes before them (the rest of the
  // last read is kept all the same).
  char delimiter = '\0';
  std::size_t enough = SIZE_MAX;
};

struct FileRead {
  std::string bytes;  // what was read, in order
  // 0 when the end of data or the bound was reached. Otherwise the errno of
  // the open or read that failed (`bytes` then holds what was read before a
  // failed read), or ENOMEM when the memory for the bytes could not be had
  // (`bytes` then empty).
  int error = 0;

  bool ok() const { return error == 0; }
};

// Reads from `fd`'s position to the end of data, within `bound`. The size a
// file reports plays no part: files under /proc report 0 and are read to the
// end all the same. A read interrupted by a signal is repeated.
FileRead read_to_end(int fd, const ReadBound& bound = {});

// Opens `name` for reading relative to the directory open on `dir_fd`
// (AT_FDCWD: the working directory; an absolute `name` ignores it), with
// O_CLOEXEC, O_NOCTTY and `extra_flags` (O_NOFOLLOW, say), and reads it as
// read_to_end does. The open follows the caller's flags alone: a file others
// own is opened with common/regular_file.h instead and read from its
// descriptor.
FileRead read_file_at(int dir_fd, const std::string& name, const ReadBound& bound = {},
                      int extra_flags = 0);

// How much of a caller's buffer a read filled.
struct FilledBytes {
  std::size_t length = 0;  // bytes read
  int error = 0;           // the errno of a read that failed, or 0
};

// Fills `buffer` with the first `size` bytes of the file open on `fd`, read
// from offset 0 whatever the descriptor's position (which stays as it was),
// or with fewer where the data ends first. For a buffer the caller sized
// itself, by the bytes the file really holds.
FilledBytes read_start_into(int fd, char* buffer, std::size_t size);

}  // namespace common
