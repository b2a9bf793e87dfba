#include "loadscope/daemon.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/failure_text.h"
#include "common/output.h"
#include "common/path_parts.h"
#include "common/process_start.h"
#include "common/regular_file.h"
#include "common/unique_fd.h"
#include "loadscope/paths.h"
#include "loadscope/pid_file.h"
#include "loadscope/readiness.h"

extern char** environ;

namespace loadscope {
namespace {

using common::UniqueFd;

// The descriptors the background copy finds its resources on.
constexpr int kSettingsFd = 0;
constexpr int kNullFd = 3;
constexpr int kPidFd = 4;

DaemonStart failed(std::string text, bool lock_held = false) {
  DaemonStart start;
  start.failure = std::move(text);
  start.lock_held_elsewhere = lock_held;
  return start;
}

bool in_background() {
  const char* marker = std::getenv(kBackgroundMarker);
  return marker != nullptr && std::strcmp(marker, kBackgroundMarkerValue) == 0;
}

bool own_executable(std::string* path) {
  char buffer[PATH_MAX];
  ssize_t length = ::readlink(kOwnExecutable, buffer, sizeof buffer);
  if (length < 0 || static_cast<size_t>(length) >= sizeof buffer) return false;
  path->assign(buffer, static_cast<size_t>(length));
  return true;
}

bool absolute_path(const std::string& path, std::string* absolute) {
  if (path.starts_with('/')) {
    *absolute = path;
    return true;
  }
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return false;
  *absolute = common::join_path(cwd, path);
  return true;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

// Deletes before unlocking: a starting daemon that locks the file in between
// would otherwise lose its pid file to us. One that opened the old file finds,
// once it has the lock, that the name is gone, and opens afresh.
void unlock_and_delete(int fd, const std::string& path) {
  ::unlink(path.c_str());
  ::flock(fd, LOCK_UN);
}

DaemonStart start_background_copy(const DaemonSettings& settings) {
  std::string executable = settings.executable;
  if (executable.empty() && !own_executable(&executable)) {
    return failed(common::failure_text("readlink", kOwnExecutable, errno));
  }
  std::vector<std::string> environment =
      environment_with_marker(current_environment(), kBackgroundMarker, kBackgroundMarkerValue);

  UniqueFd null_device(::open(kNullDevice, O_RDONLY | O_CLOEXEC));
  if (!null_device.valid()) return failed(common::failure_text("open", kNullDevice, errno));

  std::string pid_path;
  if (!absolute_path(settings.pid_file, &pid_path))
    return failed(common::failure_text("getwd", errno));
  PidFileLock lock = lock_pid_file(pid_path, settings.pid_file_mode);
  if (!lock.fd.valid()) return failed(lock.failure, lock.held_elsewhere);
  UniqueFd pid_file = std::move(lock.fd);

  // From here on a failed start deletes the pid file it locked, which may
  // have been created for it: no empty pid file stays behind.
  common::RegularFile log = common::open_regular_at(
      AT_FDCWD, settings.log_file, O_WRONLY | O_APPEND | O_CREAT, settings.log_file_mode);
  if (log.lookup != common::FileLookup::kRegular) {
    unlock_and_delete(pid_file.get(), pid_path);
    return failed(common::failure_text("open", settings.log_file, common::lookup_failure(log)));
  }
  UniqueFd log_file(log.fd.release());

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    std::string failure = common::failure_text("pipe", errno);
    unlock_and_delete(pid_file.get(), pid_path);
    return failed(failure);
  }
  UniqueFd read_end(ends[0]), write_end(ends[1]);

  // Where the log ends now: whatever the copy reports about a failed set-up
  // is appended after it.
  off_t log_start = ::lseek(log_file.get(), 0, SEEK_END);

  DaemonStart start;
  int error = common::ProcessStart(executable, {kProcessTitle})
                  .environment(std::move(environment))
                  .keep(kSettingsFd, read_end.get())
                  .keep(STDOUT_FILENO, log_file.get())
                  .keep(STDERR_FILENO, log_file.get())
                  .keep(kNullFd, null_device.get())
                  .keep(kPidFd, pid_file.get())
                  .new_session()
                  .start(start.background_pid);
  if (error != 0) {
    unlock_and_delete(pid_file.get(), pid_path);
    return failed(common::failure_text("fork/exec", executable, error));
  }
  read_end.reset();

  DaemonSettings handed_over = settings;
  handed_over.pid_file = pid_path;
  // The child may already be gone: a write to its pipe must fail, not kill us.
  ::signal(SIGPIPE, SIG_IGN);
  BackgroundCopy copy{start.background_pid, write_end.get(),
                      pid_file.get(),       pid_path,
                      settings.log_file,    std::max<off_t>(log_start, 0)};
  if (!common::write_all(write_end.get(), encode_daemon_settings(handed_over))) {
    // The copy has ended already, or will once it finds no settings: its own
    // report says more than the broken pipe.
    write_end.reset();
    copy.settings_pipe = -1;
  }
  // The pipe stays open until the copy has written its id into the pid file.
  std::string failure = await_background_set_up(copy, settings.set_up_timeout);
  if (!failure.empty()) {
    // The copy has ended: the lock is ours alone again.
    unlock_and_delete(pid_file.get(), pid_path);
    return failed(failure);
  }
  start.outcome = DaemonStart::Outcome::kStarted;
  return start;
}

// Reads up to the end of the settings, or of the input when they never end.
std::string read_settings(int fd) {
  std::string bytes;
  char buffer[4096];
  while (!holds_whole_settings(bytes)) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    bytes.append(buffer, static_cast<size_t>(count));
  }
  return bytes;
}

DaemonStart set_up_background() {
  std::optional<DaemonSettings> settings = decode_daemon_settings(read_settings(kSettingsFd));
  if (!settings) return failed("daemon: no settings on standard input");
  // Descriptor 4 must be the pid file the starting process locked; anything
  // else there is left alone.
  if (!names_same_file(kPidFd, settings->pid_file)) {
    return failed("daemon: descriptor 4 is not the pid file " + settings->pid_file);
  }
  std::string failure = write_pid(kPidFd, ::getpid(), settings->pid_file);
  if (!failure.empty()) return failed(failure);
  if (::dup2(kNullFd, STDIN_FILENO) < 0) {
    std::string text = common::failure_text("dup2", kNullDevice, errno);
    unlock_and_delete(kPidFd, settings->pid_file);
    return failed(text);
  }
  ::umask(settings->umask);
  DaemonStart start;
  start.outcome = DaemonStart::Outcome::kBackground;
  start.pid_file = HeldPidFile{UniqueFd(kPidFd), settings->pid_file};
  return start;
}

}  // namespace

DaemonStart start_daemon(const DaemonSettings& settings) {
  return in_background() ? set_up_background() : start_background_copy(settings);
}

void release_pid_file(HeldPidFile& pid_file) {
  if (!pid_file.fd.valid()) return;
  unlock_and_delete(pid_file.fd.get(), pid_file.path);
  pid_file = HeldPidFile{};
}

}  // namespace loadscope
