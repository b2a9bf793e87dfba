#include "tests/support/root_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares the pidfd functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

namespace test_support {
namespace {

// The guard's descriptors, once it has dropped every other.
constexpr int kPipeFd = 3;
constexpr int kNamespaceFd = 4;
// What the root writes when it has cleaned up after itself: the guard then
// ends without looking.
constexpr char kStandDown = 'd';
// A process that will not die (stuck in the kernel) is given up on after this long.
constexpr long kKillSeconds = 60;

// The guard runs in a child of a test process that may have threads: only
// system calls from here on, nothing that allocates or takes a lock.

bool all_digits(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// "/proc/<pid>/ns/mnt" into `path` (64 bytes); false for an absurdly long name.
bool namespace_link(const char* pid, char* path) {
  size_t length = std::strlen(pid);
  if (length > 20) return false;
  std::memcpy(path, "/proc/", 6);
  std::memcpy(path + 6, pid, length);
  std::memcpy(path + 6 + length, "/ns/mnt", 8);
  return true;
}

bool in_namespace(const char* pid, const struct stat& namespace_id) {
  char path[64];
  struct stat st;
  return namespace_link(pid, path) && ::stat(path, &st) == 0 && st.st_dev == namespace_id.st_dev &&
         st.st_ino == namespace_id.st_ino;
}

// Sends SIGKILL to every process in the namespace; returns how many it found.
int kill_round(const struct stat& namespace_id) {
  int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return 0;
  int found = 0;
  alignas(struct dirent64) char buffer[8192];
  long got;
  while ((got = ::syscall(SYS_getdents64, proc, buffer, sizeof buffer)) > 0) {
    for (long at = 0; at < got;) {
      // getdents64 fills in records of the layout of glibc's dirent64.
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (!all_digits(entry->d_name) || !in_namespace(entry->d_name, namespace_id)) continue;
      long pid = 0;
      for (const char* digit = entry->d_name; *digit != '\0'; ++digit)
        pid = pid * 10 + (*digit - '0');
      // Checked again once the descriptor pins the process, so that a
      // recycled id never gets the signal.
      int pidfd = ::pidfd_open(static_cast<pid_t>(pid), 0);
      if (pidfd < 0) continue;
      if (in_namespace(entry->d_name, namespace_id)) {
        ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
        ++found;
      }
      ::close(pidfd);
    }
  }
  ::close(proc);
  return found;
}

long now_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec;
}

[[noreturn]] void guard() {
  char byte = 0;
  ssize_t got;
  while ((got = ::read(kPipeFd, &byte, 1)) < 0 && errno == EINTR) {
  }
  if (got == 1 && byte == kStandDown) ::_exit(0);
  // The test process is gone: again and again, since a dying process may
  // just have forked.
  struct stat namespace_id;
  if (::fstat(kNamespaceFd, &namespace_id) != 0) ::_exit(1);
  long deadline = now_seconds() + kKillSeconds;
  while (kill_round(namespace_id) > 0 && now_seconds() < deadline) {
    timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  ::_exit(0);
}

[[noreturn]] void become_guard(int pipe_fd, int namespace_fd) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(signal, SIG_IGN);
  // Its own process group: what a run sends to the test's group is not for it.
  ::setpgid(0, 0);
  int pipe_copy = ::fcntl(pipe_fd, F_DUPFD, 10);
  int namespace_copy = ::fcntl(namespace_fd, F_DUPFD, 10);
  if (pipe_copy < 0 || namespace_copy < 0 || ::dup2(pipe_copy, kPipeFd) < 0 ||
      ::dup2(namespace_copy, kNamespaceFd) < 0) {
    ::_exit(1);
  }
  ::close_range(kNamespaceFd + 1, ~0U, 0);
  // Standard streams on /dev/null: a reader of the test's output (ctest)
  // must not wait for the guard.
  int null_device = ::open("/dev/null", O_RDWR);
  for (int stream = 0; stream < 3; ++stream) ::dup2(null_device, stream);
  if (null_device > kNamespaceFd) ::close(null_device);
  guard();
}

}  // namespace

bool RootGuard::start(int namespace_fd, std::string* error) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    *error = std::string("guard: pipe: ") + std::strerror(errno);
    return false;
  }
  pid_t pid = ::fork();
  if (pid == 0) become_guard(ends[0], namespace_fd);
  int fork_error = errno;
  ::close(ends[0]);
  if (pid < 0) {
    ::close(ends[1]);
    *error = std::string("guard: fork: ") + std::strerror(fork_error);
    return false;
  }
  pid_ = pid;
  pipe_ = ends[1];
  return true;
}

RootGuard::~RootGuard() { stop(); }

void RootGuard::stop() {
  if (pid_ < 0) return;
  ssize_t written;
  while ((written = ::write(pipe_, &kStandDown, 1)) < 0 && errno == EINTR) {
  }
  ::close(pipe_);
  // Should the byte not have gone, the closed pipe ends the guard as well,
  // after a look into the namespace that the root has emptied already.
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  pipe_ = -1;
}

}  // namespace test_support
