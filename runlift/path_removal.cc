#include "runlift/path_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "common/failure_text.h"
#include "common/path_parts.h"
#include "common/unique_fd.h"

namespace runlift {

using common::UniqueFd;
namespace {

constexpr int kOpenDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The last name of a path and an open descriptor of the directory holding it.
struct Location {
  UniqueFd parent;
  std::string name;
};

// Splits `path` at its last name, trailing slashes ignored, and opens the
// directory above it. Paths whose last name is "." or "..", and "/" itself,
// are refused: they never name a scratch entry.
std::string locate(const std::string& path, Location& location) {
  std::string_view trimmed = path;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  common::PathParts parts = common::split_path(trimmed);
  std::string& name = parts.name;
  if (name.empty() || name == "." || name == "..") {
    return common::failure_text("refusing to work on", path, EINVAL);
  }

  // The directory without the "/" that ends it, but for "/" itself.
  std::string parent = parts.directory_to_open();
  if (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  // Only used as the base of the *at calls, so search permission is enough.
  location.parent.reset(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!location.parent.valid()) return common::failure_text("open", parent, errno);
  location.name = std::move(name);
  return "";
}

struct Entry {
  std::string name;
  bool maybe_directory;  // d_type says directory, or the file system does not say
};

// Takes a tree apart through directory descriptors, depth first. Each level
// holds a descriptor open; a directory deeper than kMaxRemovalDepth below the
// top is not descended into but moved up, under a fresh name, into the top
// directory, whose listing is then read again: a tree of any depth goes with
// a bounded number of descriptors, and never through "..".
class TreeRemover {
 public:
  std::string first_failure;

  // Removes `name` in the directory `dir_fd`; `shown` is its path for
  // messages only, never for file operations.
  void remove_top(int dir_fd, const std::string& name, const std::string& shown) {
    remove_entry(dir_fd, name, true, shown, 0);
  }

 private:
  void remove_entry(int dir_fd, const std::string& name, bool maybe_directory,
                    const std::string& shown, int depth) {
    if (!maybe_directory) {
      if (::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT) return;
      if (errno != EISDIR) return note(common::failure_text("remove", shown, errno));
      // It became a directory since it was listed: take it apart below.
    }
    if (depth > kMaxRemovalDepth) return move_to_top(dir_fd, name, shown);
    UniqueFd child(::openat(dir_fd, name.c_str(), kOpenDirectory));
    if (!child.valid()) {
      if (errno == ENOENT) return;
      if (errno != ENOTDIR && errno != ELOOP)
        return note(common::failure_text("open", shown, errno));
      // Not a directory (a link to one included): remove the name itself.
      if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT)
        note(common::failure_text("remove", shown, errno));
      return;
    }
    if (depth == 0) {
      top_fd_ = child.get();
      // Each pass removes what the one before moved up from the depths.
      do {
        moved_up_ = false;
        clear_directory(child.get(), shown, depth);
      } while (moved_up_ && first_failure.empty());
      top_fd_ = -1;
    } else {
      clear_directory(child.get(), shown, depth);
    }
    child.reset();
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      note(common::failure_text("remove directory", shown, errno));
    }
  }

  // Moves `name` (a directory too deep to descend into from here) into the
  // top directory, for the next pass over the top.
  void move_to_top(int dir_fd, const std::string& name, const std::string& shown) {
    for (int attempt = 0; attempt < kMoveUpAttempts; ++attempt) {
      std::string fresh = ".runlift-deep-" + std::to_string(++moved_count_);
      if (::renameat2(dir_fd, name.c_str(), top_fd_, fresh.c_str(), RENAME_NOREPLACE) == 0) {
        moved_up_ = true;
        return;
      }
      if (errno == ENOENT) return;
      if (errno != EEXIST) break;
    }
    note(common::failure_text("move up", shown, errno));
  }

  void note(std::string message) {
    if (first_failure.empty()) first_failure = std::move(message);
  }

  // Removes everything inside the open directory `dir_fd`.
  void clear_directory(int dir_fd, const std::string& shown, int depth) {
    std::vector<Entry> entries;
    if (int error = list(dir_fd, entries); error != 0)
      return note(common::failure_text("list", shown, error));
    std::string prefix = shown.ends_with('/') ? shown : shown + "/";
    for (const Entry& entry : entries) {
      remove_entry(dir_fd, entry.name, entry.maybe_directory, prefix + entry.name, depth + 1);
    }
  }

  // Names already taken in the top directory are skipped this many times.
  static constexpr int kMoveUpAttempts = 1000;
  int top_fd_ = -1;
  bool moved_up_ = false;
  unsigned long moved_count_ = 0;

  // Reads the whole listing first, so that the stream's buffer is not held
  // open through the levels below and removals do not disturb the reading.
  // Returns 0 or the error number.
  static int list(int dir_fd, std::vector<Entry>& entries) {
    UniqueFd stream_fd(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    if (!stream_fd.valid()) return errno;
    DIR* stream = ::fdopendir(stream_fd.get());
    // The error is taken before the descriptor closes.
    if (stream == nullptr) return errno;
    stream_fd.release();  // the stream's own from here on
    ::rewinddir(stream);
    errno = 0;
    while (dirent* entry = ::readdir(stream)) {
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") {
        entries.push_back(
            {std::string(name), entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN});
      }
      errno = 0;
    }
    int error = errno;
    ::closedir(stream);
    return error;
  }
};

}  // namespace

std::string remove_unless_directory(const std::string& path) {
  Location location;
  if (std::string error = locate(path, location); !error.empty()) return error;
  if (::unlinkat(location.parent.get(), location.name.c_str(), 0) == 0) return "";
  // EISDIR: a real directory, which stays.
  if (errno == ENOENT || errno == EISDIR) return "";
  return common::failure_text("remove", path, errno);
}

std::string remove_tree(const std::string& path) {
  Location location;
  if (std::string error = locate(path, location); !error.empty()) return error;
  TreeRemover remover;
  remover.remove_top(location.parent.get(), location.name, path);
  return remover.first_failure;
}

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISREG(mode)) return "a file";
  return "a special file";
}

}  // namespace

std::string entry_description(const std::string& path) {
  Location location;
  if (!locate(path, location).empty()) return "";
  struct stat status;
  if (::fstatat(location.parent.get(), location.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return "";
  std::string owner = "uid " + std::to_string(status.st_uid);
  passwd entry;
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(status.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    owner = std::string("user ") + found->pw_name + " (" + owner + ")";
  }
  return std::string(kind_of(status.st_mode)) + " owned by " + owner;
}

std::string foreign_owner_note(const std::string& path) {
  Location location;
  if (!locate(path, location).empty()) return "";
  struct stat status;
  if (::fstatat(location.parent.get(), location.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      status.st_uid == 0)
    return "";
  return " (" + entry_description(path) + ")";
}

std::string create_new_directory(const std::string& path) {
  Location location;
  if (std::string error = locate(path, location); !error.empty()) return error;
  if (::mkdirat(location.parent.get(), location.name.c_str(), 0777) != 0) {
    int error = errno;
    std::string text = common::failure_text("cannot create new directory", path, error);
    return error == EEXIST ? text + foreign_owner_note(path) : text;
  }
  // A set-group bit comes along from a parent that has one; clear it through
  // a descriptor of the directory just made.
  UniqueFd made(::openat(location.parent.get(), location.name.c_str(), kOpenDirectory));
  struct stat status;
  if (!made.valid() || ::fstat(made.get(), &status) != 0)
    return common::failure_text("cannot open new directory", path, errno);
  if ((status.st_mode & 07000) != 0 && ::fchmod(made.get(), status.st_mode & 0777) != 0) {
    return common::failure_text("cannot set the mode of new directory", path, errno);
  }
  return "";
}

}  // namespace runlift
