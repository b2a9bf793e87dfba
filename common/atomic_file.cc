#include "common/atomic_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "common/failure_text.h"
#include "common/file_lock.h"
#include "common/output.h"
#include "common/regular_file.h"
#include "common/temporary_copies.h"
#include "common/unique_fd.h"

namespace common {
namespace {

// Where the new file goes: an entry of an open directory, and how messages
// name it.
struct Target {
  int directory;
  const std::string& name;
  const std::string& shown;
};

// An unnamed file is the preferred temporary: a process killed while writing
// it leaves nothing behind. Falls back to a named file where the file system
// has no unnamed files. Either way the file is locked before it has a name
// (common/temporary_copies.h), except for a named one in the moment between
// its creation and its lock.
UniqueFd open_temporary(const Target& target, mode_t mode, bool* unnamed, std::string* name) {
  int fd = ::openat(target.directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  *unnamed = fd >= 0;
  if (fd < 0) {
    do {
      *name = temporary_name(target.name);
      fd = ::openat(target.directory, name->c_str(),
                    O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EEXIST);
  }
  UniqueFd file(fd);
  // No one else has opened the file but, for a moment, a cleaner of abandoned
  // temporaries: the wait for it is short.
  if (file.valid()) lock_exclusive(file.get(), kLockWaitUnbounded);
  return file;
}

// Gives an unnamed file a temporary name next to the target.
std::string link_unnamed(int fd, const Target& target, std::string* name) {
  std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd);
  for (;;) {
    *name = temporary_name(target.name);
    if (::linkat(fd, "", target.directory, name->c_str(), AT_EMPTY_PATH) == 0) return "";
    if (errno == EEXIST) continue;
    // Without the right to link by descriptor, the /proc alias does the same.
    if (::linkat(AT_FDCWD, by_descriptor.c_str(), target.directory, name->c_str(),
                 AT_SYMLINK_FOLLOW) == 0)
      return "";
    if (errno != EEXIST) return failure_text("link", target.shown, errno);
  }
}

std::string apply_attributes(int fd, const Target& target,
                             const std::optional<KeptAttributes>& kept) {
  if (!kept) return "";
  // fchown first: it would clear set-id bits that fchmod set, but there are none.
  if (::fchown(fd, kept->owner, kept->group) != 0)
    return failure_text("chown", target.shown, errno);
  if (::fchmod(fd, kept->permissions) != 0) return failure_text("chmod", target.shown, errno);
  return "";
}

// Writes the new content into the open temporary file; an empty text on
// success, otherwise what failed.
using ContentWriter = std::function<std::string(int fd)>;

std::string write_and_rename(int fd, bool unnamed, std::string* name, const Target& target,
                             const std::optional<KeptAttributes>& kept,
                             const ContentWriter& write_content,
                             std::optional<struct stat>* written) {
  std::string error = write_content(fd);
  if (error.empty()) error = apply_attributes(fd, target, kept);
  if (!error.empty()) return error;
  if (::fsync(fd) != 0) return failure_text("sync", target.shown, errno);
  // The file as written, before it has a name that anyone else could open.
  struct stat as_written;
  const bool known = written != nullptr && ::fstat(fd, &as_written) == 0;
  if (unnamed) {
    error = link_unnamed(fd, target, name);
    if (!error.empty()) return error;
  }
  if (::renameat(target.directory, name->c_str(), target.directory, target.name.c_str()) != 0) {
    return failure_text("rename", target.shown, errno);
  }
  name->clear();
  // After the rename, which may set the change time: reported only when
  // size and modification time are still those of the bytes written (a
  // write by anyone else in between would have set them, but within the
  // same tick of the clock).
  struct stat status;
  if (known && ::fstat(fd, &status) == 0 && status.st_size == as_written.st_size &&
      status.st_mtim.tv_sec == as_written.st_mtim.tv_sec &&
      status.st_mtim.tv_nsec == as_written.st_mtim.tv_nsec) {
    *written = status;
  }
  ::fsync(target.directory);
  return "";
}

std::string replace_with(const Target& target, mode_t create_mode,
                         const std::optional<KeptAttributes>& kept,
                         const ContentWriter& write_content,
                         std::optional<struct stat>* written = nullptr) {
  remove_abandoned_temporaries_now_and_then(target.directory, target.name);
  bool unnamed = false;
  std::string name;
  UniqueFd fd = open_temporary(target, create_mode, &unnamed, &name);
  if (!fd.valid()) return failure_text("open", target.shown, errno);
  if (written != nullptr) written->reset();
  std::string error;
  try {
    error = write_and_rename(fd.get(), unnamed, &name, target, kept, write_content, written);
  } catch (...) {
    if (!name.empty()) ::unlinkat(target.directory, name.c_str(), 0);
    throw;
  }
  // Removed while still locked, so that no cleaner takes it for abandoned.
  if (!name.empty()) ::unlinkat(target.directory, name.c_str(), 0);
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
std::string copy_range(const ContentPiece& piece, int fd, const std::string& shown) {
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
    if (moved < 0) return failure_text("copy into", shown, errno);
    if (moved == 0) return "copy into " + shown + ": the source ended early";
    left -= static_cast<std::uint64_t>(moved);
  }
  return "";
}

// Appends `piece` at `fd`'s position, sharing the source's blocks where the
// file system can (FICLONERANGE: XFS with reflink, btrfs) instead of
// writing them anew. Blocks can be shared only where the piece lands at the
// same place within a block as it stands in its source; the bytes before the
// first whole block and after the last one are copied. Elsewhere, and
// wherever the sharing fails, the whole piece is copied.
std::string share_or_copy_range(const ContentPiece& piece, int fd, const std::string& shown) {
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  struct stat status;
  if (at < 0 || ::fstat(fd, &status) != 0 || status.st_blksize <= 0) {
    return copy_range(piece, fd, shown);
  }
  const auto block = static_cast<std::uint64_t>(status.st_blksize);
  const auto destination = static_cast<std::uint64_t>(at);
  const std::uint64_t end = piece.offset + piece.length;
  const std::uint64_t first = (piece.offset + block - 1) / block * block;
  const std::uint64_t last = end / block * block;
  if (destination % block != piece.offset % block || last <= first) {
    return copy_range(piece, fd, shown);
  }
  const ContentPiece head{{}, piece.source, piece.offset, first - piece.offset};
  std::string error = copy_range(head, fd, shown);
  if (!error.empty()) return error;
  file_clone_range clone{};
  clone.src_fd = piece.source;
  clone.src_offset = first;
  clone.src_length = last - first;
  clone.dest_offset = destination + (first - piece.offset);
  if (::ioctl(fd, FICLONERANGE, &clone) != 0) {
    return copy_range(ContentPiece{{}, piece.source, first, end - first}, fd, shown);
  }
  if (::lseek(fd, static_cast<off_t>(clone.dest_offset + clone.src_length), SEEK_SET) < 0) {
    return failure_text("seek in", shown, errno);
  }
  return copy_range(ContentPiece{{}, piece.source, last, end - last}, fd, shown);
}

std::string replace_with_bytes(const Target& target, std::string_view bytes, mode_t create_mode) {
  return replace_with(
      target, create_mode, attributes_in_place(target.directory, target.name), [&](int fd) {
        return write_all(fd, bytes) ? std::string() : failure_text("write", target.shown, errno);
      });
}

}  // namespace

KeptAttributes kept_attributes(const struct stat& status) {
  return {status.st_uid, status.st_gid, static_cast<mode_t>(status.st_mode & 0777)};
}

std::optional<KeptAttributes> attributes_in_place(int dir_fd, const std::string& name) {
  RegularFile file = open_regular_at(dir_fd, name, O_PATH);
  if (file.lookup != FileLookup::kRegular) return std::nullopt;
  return kept_attributes(file.status);
}

std::string replace_file_atomically_at(int dir_fd, const std::string& name,
                                       std::span<const ContentPiece> pieces, mode_t create_mode,
                                       const std::optional<KeptAttributes>& kept,
                                       std::optional<struct stat>* written) {
  Target target{dir_fd, name, name};
  return replace_with(
      target, create_mode, kept,
      [&](int fd) {
        for (const ContentPiece& piece : pieces) {
          if (piece.source < 0 && !write_all(fd, piece.bytes))
            return failure_text("write", name, errno);
          if (piece.source >= 0) {
            std::string error = share_or_copy_range(piece, fd, name);
            if (!error.empty()) return error;
          }
        }
        return std::string();
      },
      written);
}

std::string replace_file_atomically_at(int dir_fd, const std::string& name,
                                       const ContentProducer& produce, mode_t create_mode,
                                       const std::optional<KeptAttributes>& kept) {
  Target target{dir_fd, name, name};
  return replace_with(target, create_mode, kept, [&](int fd) {
    int error = 0;
    const ContentOutput output = [&](std::string_view bytes) {
      if (write_all(fd, bytes)) return true;
      error = errno;
      return false;
    };
    if (produce(output)) return std::string();
    return failure_text("write", name, error);
  });
}

std::string replace_file_atomically_at(int dir_fd, const std::string& name, std::string_view bytes,
                                       mode_t create_mode) {
  return replace_with_bytes(Target{dir_fd, name, name}, bytes, create_mode);
}

}  // namespace common
