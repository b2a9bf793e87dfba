#include "common/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/output.h"

namespace common {
namespace {

std::string failure(const char* operation, const std::string& path, int error) {
  return std::string(operation) + " " + path + ": " + std::strerror(error);
}

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A name in the target's directory that no other writer uses at this moment.
std::string temporary_name(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return directory + "." + base + ".tmp." + std::to_string(::getpid()) + "." +
         std::to_string(counter++);
}

// Gives the new file the existing target's permission bits and owner.
std::string copy_attributes(int fd, const std::string& path) {
  struct stat existing;
  if (::stat(path.c_str(), &existing) != 0) {
    return errno == ENOENT ? "" : failure("stat", path, errno);
  }
  if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) return failure("chown", path, errno);
  if (::fchmod(fd, existing.st_mode & 07777) != 0) return failure("chmod", path, errno);
  return "";
}

// An unnamed file is the preferred temporary: a process killed while writing
// it leaves nothing behind. Falls back to a named file where the file system
// has no unnamed files.
int open_temporary(const std::string& path, mode_t mode, bool* unnamed, std::string* name) {
  int fd = ::open(directory_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  *unnamed = fd >= 0;
  if (fd >= 0) return fd;
  do {
    *name = temporary_name(path);
    fd = ::open(name->c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EEXIST);
  return fd;
}

// Gives an unnamed file a temporary name next to the target.
std::string link_unnamed(int fd, const std::string& path, std::string* name) {
  std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd);
  for (;;) {
    *name = temporary_name(path);
    if (::linkat(fd, "", AT_FDCWD, name->c_str(), AT_EMPTY_PATH) == 0) return "";
    if (errno == EEXIST) continue;
    // Without the right to link by descriptor, the /proc alias does the same.
    if (::linkat(AT_FDCWD, by_descriptor.c_str(), AT_FDCWD, name->c_str(), AT_SYMLINK_FOLLOW) == 0)
      return "";
    if (errno != EEXIST) return failure("link", *name, errno);
  }
}

// Writes the new content into the open temporary file; an empty text on
// success, otherwise what failed.
using ContentWriter = std::function<std::string(int fd)>;

std::string write_and_rename(int fd, bool unnamed, std::string* name, const std::string& path,
                             const ContentWriter& write_content) {
  std::string error = write_content(fd);
  if (!error.empty()) return error;
  error = copy_attributes(fd, path);
  if (!error.empty()) return error;
  if (unnamed) {
    error = link_unnamed(fd, path, name);
    if (!error.empty()) return error;
  }
  if (::rename(name->c_str(), path.c_str()) != 0) return failure("rename", path, errno);
  name->clear();
  return "";
}

std::string replace_with(const std::string& path, mode_t create_mode,
                         const ContentWriter& write_content) {
  bool unnamed = false;
  std::string name;
  int fd = open_temporary(path, create_mode, &unnamed, &name);
  if (fd < 0) return failure("open", path, errno);
  std::string error = write_and_rename(fd, unnamed, &name, path, write_content);
  if (!name.empty()) ::unlink(name.c_str());
  ::close(fd);
  return error;
}

// The ways of moving a range of one file into another, most direct first.
enum class CopyWay { kCopyFileRange, kSendfile, kReadWrite };

// Errors by which a file system (or an older kernel) turns a way down, as
// opposed to failing the copy itself (a full disk, an I/O error).
bool refused(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// One step of a copy through the program's own buffer.
ssize_t read_and_write(int source, off_t* position, int fd, size_t length) {
  char buffer[65536];
  ssize_t count = ::pread(source, buffer, std::min(length, sizeof buffer), *position);
  if (count <= 0) return count;
  if (!write_all(fd, std::string_view(buffer, static_cast<size_t>(count)))) return -1;
  *position += count;
  return count;
}

// Appends `piece`'s range of its source at `fd`'s position.
std::string copy_range(const ContentPiece& piece, int fd, const std::string& path) {
  // Bounded steps: the kernel calls take at most about 2 GiB at once.
  constexpr std::uint64_t kStep = 1 << 30;
  off_t position = static_cast<off_t>(piece.offset);
  std::uint64_t left = piece.length;
  CopyWay way = CopyWay::kCopyFileRange;
  while (left > 0) {
    size_t step = static_cast<size_t>(std::min(left, kStep));
    ssize_t moved;
    if (way == CopyWay::kCopyFileRange) {
      moved = ::copy_file_range(piece.source, &position, fd, nullptr, step, 0);
    } else if (way == CopyWay::kSendfile) {
      moved = ::sendfile(fd, piece.source, &position, step);
    } else {
      moved = read_and_write(piece.source, &position, fd, step);
    }
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0 && way != CopyWay::kReadWrite && refused(errno)) {
      way = way == CopyWay::kCopyFileRange ? CopyWay::kSendfile : CopyWay::kReadWrite;
      continue;
    }
    if (moved < 0) return failure("copy into", path, errno);
    if (moved == 0) return "copy into " + path + ": the source ended early";
    left -= static_cast<std::uint64_t>(moved);
  }
  return "";
}

}  // namespace

std::string replace_file_atomically(const std::string& path, std::string_view bytes,
                                    mode_t create_mode) {
  return replace_with(path, create_mode, [&](int fd) {
    return write_all(fd, bytes) ? std::string() : failure("write", path, errno);
  });
}

std::string replace_file_atomically(const std::string& path, std::span<const ContentPiece> pieces,
                                    mode_t create_mode) {
  return replace_with(path, create_mode, [&](int fd) {
    for (const ContentPiece& piece : pieces) {
      if (piece.source < 0 && !write_all(fd, piece.bytes)) return failure("write", path, errno);
      if (piece.source >= 0) {
        std::string error = copy_range(piece, fd, path);
        if (!error.empty()) return error;
      }
    }
    return std::string();
  });
}

}  // namespace common
