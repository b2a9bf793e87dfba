/*
 * Reads a descriptor into a string through a 64 KiB stack buffer, stopping at end of data, at the
 * byte bound or once enough delimiters have been counted. read_file_at opens the file and hands
 * the descriptor to read_to_end. read_start_into instead fills a caller's buffer with pread from
 * offset 0. Failures come back as errno values, and an allocation failure becomes ENOMEM.
 */
#include "common/file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "common/unique_fd.h"

namespace common {
namespace {

// Large enough that a /proc file of a machine with many CPUs takes a few
// reads, small enough to sit on the stack.
constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

FileRead read_to_end(int fd, const ReadBound& bound) {
  FileRead read;
  char buffer[kReadChunk];
  std::size_t delimiters = 0;
  try {
    while (read.bytes.size() < bound.most && delimiters < bound.enough) {
      // The read never asks for more than the bound leaves, so with most = 5 one read of 5 bytes
      // ends the loop and no later byte is consumed.
      std::size_t wanted = std::min(sizeof buffer, bound.most - read.bytes.size());
      ssize_t count = ::read(fd, buffer, wanted);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) {
        read.error = errno;
        break;
      }
      if (count == 0) break;
      read.bytes.append(buffer, static_cast<std::size_t>(count));
      // Counting is skipped when no delimiter bound was given.
      if (bound.enough != SIZE_MAX)
        delimiters += static_cast<std::size_t>(std::count(buffer, buffer + count, bound.delimiter));
    }
  } catch (const std::bad_alloc&) {
    return FileRead{.bytes = {}, .error = ENOMEM};
  }
  return read;
}

FileRead read_file_at(int dir_fd, const std::string& name, const ReadBound& bound,
                      int extra_flags) {
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | extra_flags));
  if (!fd.valid()) return FileRead{.bytes = {}, .error = errno};
  return read_to_end(fd.get(), bound);
}

FilledBytes read_start_into(int fd, char* buffer, std::size_t size) {
  FilledBytes filled;
  while (filled.length < size) {
    ssize_t count = ::pread(fd, buffer + filled.length, size - filled.length,
                            static_cast<off_t>(filled.length));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      filled.error = errno;
      break;
    }
    if (count == 0) break;
    filled.length += static_cast<std::size_t>(count);
  }
  return filled;
}

}  // namespace common
