/*
 * Builds a throwaway root: an overlay whose upper, work and merged directories live under a fresh
 * temporary directory, mounted in a namespace made by create_root_namespace and held by
 * namespace_fd_. Each file operation forks a child that enters that root, does the work, and exits
 * with an errno-style status; any data comes back through a memory file. The constructor stops at
 * its first failure, which leaves the reason in error_. The destructor kills the processes left
 * inside, closes the namespace descriptor, stops the guard, and deletes the temporary tree.
 * written_paths reads the upper layer directly to list what the root changed.
 */
#include "tests/support/throwaway_root.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/output.h"
#include "tests/support/child_process.h"
#include "tests/support/root_namespace.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kKillTimeout{5};

std::string parent_of(const std::string& path) { return fs::path(path).parent_path().string(); }

// Returns 0, or the error code from creating the parent directories; for "/a/b/c" it creates
// "/a/b".
int create_parents(const std::string& path) {
  std::error_code error;
  fs::create_directories(parent_of(path), error);
  return error.value();
}

// Copies until end of file and returns 0, or the errno of a failed read or write. A read
// interrupted by a signal is retried.
int copy_file_to(int from, int to) {
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0 && errno != EINTR) return errno;
    if (got > 0 && !common::write_all(to, std::string_view(buffer, static_cast<size_t>(got))))
      return errno;
  }
}

}  // namespace

std::string built_program(std::string_view name) {
  return std::string(kBuiltProgramsDirectory) + "/" + std::string(name);
}

std::string host_built_programs() {
  const char* directory = std::getenv("TEST_BIN_DIR");
  // Returns an empty string when TEST_BIN_DIR is unset or empty; weakly_canonical also resolves a
  // path whose tail does not exist.
  if (directory == nullptr || *directory == '\0') return "";
  return fs::weakly_canonical(directory).string();
}

ThrowawayRoot::ThrowawayRoot(const RootOptions& options) : lower_(options.lower_dir) {
  std::error_code ignored;
  std::string pattern = (fs::temp_directory_path(ignored) / "orvane-root.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = "mkdtemp " + pattern + ": " + std::strerror(errno);
    return;
  }
  base_ = pattern;
  upper_ = base_ + "/upper";
  merged_ = base_ + "/merged";
  std::string work = base_ + "/work";
  // The extra lower layer that holds the mount point of the build tree.
  std::string mount_points = base_ + "/mount-points";
  for (const std::string& directory : {upper_, work, merged_, mount_points}) {
    // The upper directory's mode becomes the mode of / inside.
    if (::mkdir(directory.c_str(), 0755) != 0 || ::chmod(directory.c_str(), 0755) != 0) {
      error_ = "mkdir " + directory + ": " + std::strerror(errno);
      return;
    }
  }
  // The root check comes after the directories are made, so base_ is already set and the
  // destructor removes them.
  if (::geteuid() != 0) {
    error_ =
        "mounting an overlay needs root, and the test runs as user " + std::to_string(::geteuid());
    return;
  }
  // A daemon started inside is orphaned when its starter ends: as its
  // adoptive parent, this process can reap it once it is killed, instead of
  // leaving a zombie to init.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  OverlayLayout layout{.upper = upper_,
                       .work = work,
                       .merged = merged_,
                       .read_only_binds = options.read_only_binds,
                       .lower = lower_};
  // The mount-points layer and the bind of built programs are set up only when built programs are
  // requested.
  if (!options.built_programs.empty()) {
    layout.mount_points = mount_points;
    layout.programs = options.built_programs;
    layout.programs_inside = kBuiltProgramsDirectory;
  }
  namespace_fd_ = create_root_namespace(layout, &error_);
  // If the guard fails to start, the descriptor is closed and reset to -1, so the destructor skips
  // the kill and stop steps.
  if (namespace_fd_ >= 0 && !guard_.start(namespace_fd_, &error_)) {
    ::close(namespace_fd_);
    namespace_fd_ = -1;
  }
}

ThrowawayRoot::~ThrowawayRoot() {
  if (namespace_fd_ >= 0) {
    // Processes are killed while the descriptor is still open, because the kill needs it to find
    // them.
    kill_processes();
    // The last references to the namespace: its mounts go with them.
    ::close(namespace_fd_);
    guard_.stop();
  }
  if (!base_.empty()) {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }
}

RunResult ThrowawayRoot::run(const std::vector<std::string>& argv, const RunOptions& options) {
  return start(argv, options).wait(options.timeout);
}

RootProcess ThrowawayRoot::start(const std::vector<std::string>& argv, const RunOptions& options) {
  return RootProcess::launch(namespace_fd_, merged_, argv, options);
}

int ThrowawayRoot::in_root(const std::function<int(int output_fd)>& operation,
                           std::string* output) {
  if (!ready()) return EINVAL;
  int output_fd = ::memfd_create("root-operation", MFD_CLOEXEC);
  if (output_fd < 0) return errno;
  pid_t child = ::fork();
  if (child == 0) {
    const char* step = "";
    // If the child cannot enter the root, it exits with enter_root's error code, which the parent
    // reads as the result.
    if (int error = enter_root(namespace_fd_, merged_.c_str(), "/", &step); error != 0)
      ::_exit(error);
    ::umask(022);
    ::_exit(operation(output_fd));
  }
  int status = 0;
  // The result is the errno of a failed fork or waitpid, else the child's exit status; a child
  // that is killed by a signal gives ECANCELED. A lambda that returns ENOENT makes in_root return
  // ENOENT.
  int error = child < 0 ? errno : ::waitpid(child, &status, 0) < 0 ? errno : 0;
  if (error == 0) error = WIFEXITED(status) ? WEXITSTATUS(status) : ECANCELED;
  // The output is read even when the operation failed.
  if (output != nullptr) *output = read_from_start(output_fd);
  ::close(output_fd);
  return error;
}

bool ThrowawayRoot::check(int error, const std::string& what, const std::string& path) {
  if (error == 0) return true;
  ADD_FAILURE() << "throwaway root: cannot " << what << " " << path << ": " << std::strerror(error)
                << (ready() ? "" : " (" + error_ + ")");
  return false;
}

bool ThrowawayRoot::write_file(const std::string& path, std::string_view bytes, mode_t mode) {
  return check(in_root([&](int) {
                 if (int error = create_parents(path); error != 0) return error;
                 int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
                 if (fd < 0) return errno;
                 // fchmod: an existing file keeps its mode on open, and the umask cuts new ones.
                 bool written = common::write_all(fd, bytes) && ::fchmod(fd, mode) == 0;
                 int error = written ? 0 : errno;
                 // An error from close is kept only when no earlier error was recorded.
                 if (::close(fd) != 0 && error == 0) error = errno;
                 return error;
               }),
               "write", path);
}

bool ThrowawayRoot::make_directory(const std::string& path, mode_t mode) {
  return check(in_root([&](int) {
                 std::error_code error;
                 fs::create_directories(path, error);
                 if (error) return error.value();
                 // Only the last path component gets `mode`; parents keep the umask's 0755.
                 return ::chmod(path.c_str(), mode) == 0 ? 0 : errno;
               }),
               "make directory", path);
}

bool ThrowawayRoot::symlink(const std::string& target, const std::string& path) {
  return check(in_root([&](int) {
                 if (int error = create_parents(path); error != 0) return error;
                 return ::symlink(target.c_str(), path.c_str()) == 0 ? 0 : errno;
               }),
               "make symbolic link", path);
}

bool ThrowawayRoot::remove(const std::string& path) {
  return check(in_root([&](int) {
                 std::error_code error;
                 // remove_all on a missing path removes nothing and reports no error, so this call
                 // succeeds.
                 fs::remove_all(path, error);
                 return error.value();
               }),
               "remove", path);
}

std::optional<std::string> ThrowawayRoot::read_file(const std::string& path) {
  std::string content;
  int error = in_root(
      [&](int output_fd) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return errno;
        int copy_error = copy_file_to(fd, output_fd);
        ::close(fd);
        return copy_error;
      },
      &content);
  if (error != 0) return std::nullopt;
  return content;
}

std::optional<struct stat> ThrowawayRoot::file_status(const std::string& path) {
  std::string bytes;
  int error = in_root(
      [&](int output_fd) {
        struct stat st;
        // lstat describes a symbolic link itself rather than its target. The struct travels
        // through the memory file because the child's memory is not shared with the parent.
        if (::lstat(path.c_str(), &st) != 0) return errno;
        return common::write_all(output_fd,
                                 std::string_view(reinterpret_cast<const char*>(&st), sizeof st))
                   ? 0
                   : errno;
      },
      &bytes);
  // The size check rejects a short or missing write.
  if (error != 0 || bytes.size() != sizeof(struct stat)) return std::nullopt;
  struct stat st;
  std::memcpy(&st, bytes.data(), sizeof st);
  return st;
}

std::vector<pid_t> ThrowawayRoot::processes() const {
  if (!ready()) return {};
  return processes_in_namespace(namespace_fd_);
}

bool ThrowawayRoot::kill_processes() {
  if (!ready()) return true;
  if (kill_processes_in_namespace(namespace_fd_, kKillTimeout)) return true;
  ADD_FAILURE() << "throwaway root: processes still running inside " << merged_;
  return false;
}

std::string ThrowawayRoot::upper_path(std::string_view path) const {
  // Relative and absolute paths join with exactly one slash: both "etc/x" and "/etc/x" give upper_
  // + "/etc/x".
  return upper_ + (path.starts_with('/') ? "" : "/") + std::string(path);
}

std::vector<std::string> ThrowawayRoot::written_paths() const {
  std::vector<std::string> paths;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(upper_, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Removing the upper_ prefix leaves the in-root path with its leading slash.
    std::string inside = it->path().string().substr(upper_.size());
    // Symbolic links count as files here, even when they point to directories, because
    // symlink_status does not follow them.
    if (it->symlink_status(error).type() != fs::file_type::directory) {
      paths.push_back(inside);
    } else if (!fs::is_directory(fs::symlink_status(lower_ + inside, error))) {
      // Directories that are in the lower layer too were only copied up for what they hold.
      paths.push_back(inside + "/");
    }
  }
  // Sorting makes the list independent of directory iteration order.
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace test_support
