/*
 * Creates the throwaway root's mount namespace in a forked child and hands it to the caller as a
 * descriptor, then finds and kills the processes running inside it. create_root_namespace has the
 * child run mount_root and report the result over one pipe. A second pipe keeps the child alive
 * until the parent has opened /proc/<child>/ns/mnt; closing that pipe lets the child exit, and the
 * parent reaps it. A process counts as inside when the device and inode of its ns/mnt link equal
 * those of the held descriptor.
 */
#include "tests/support/root_namespace.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares the pidfd functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include "common/output.h"

namespace test_support {
namespace {

std::string failure(const std::string& step) { return step + ": " + std::strerror(errno); }

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A process that has exited, or whose link cannot be read, counts as outside.
bool in_namespace(pid_t pid, const struct stat& namespace_id) {
  struct stat st;
  std::string link = "/proc/" + std::to_string(pid) + "/ns/mnt";
  return ::stat(link.c_str(), &st) == 0 && same_file(st, namespace_id);
}

}  // namespace

std::string read_to_end(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t got;
  // Reads are retried on EINTR; the loop ends at end of file or on any other error and returns
  // what it has read so far.
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

int create_root_namespace(const OverlayLayout& layout, std::string* error) {
  int report[2];
  int hold[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    *error = failure("pipe");
    return -1;
  }
  if (::pipe2(hold, O_CLOEXEC) != 0) {
    *error = failure("pipe");
    ::close(report[0]);
    ::close(report[1]);
    return -1;
  }
  pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    ::close(hold[1]);
    // An empty text means success; closing report[1] next gives the parent its end of file.
    common::write_all(report[1], mount_root(layout));
    ::close(report[1]);
    // Stay in the namespace until the parent holds it by a descriptor.
    char byte;
    // Returns once the parent closes hold[1], which happens only after the parent has opened the
    // namespace link.
    while (::read(hold[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(hold[0]);
  int namespace_fd = -1;
  if (child < 0) {
    *error = failure("fork");
  } else if (std::string problem = read_to_end(report[0]); !problem.empty()) {
    *error = problem;
  } else {
    std::string link = "/proc/" + std::to_string(child) + "/ns/mnt";
    // The child is still blocked on the hold pipe here, so its link still refers to the new
    // namespace and cannot belong to a recycled id.
    namespace_fd = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
    if (namespace_fd < 0) *error = failure("open " + link);
  }
  ::close(report[0]);
  ::close(hold[1]);
  // Closing hold[1] above has released the child, so this wait does not block for long.
  if (child > 0) ::waitpid(child, nullptr, 0);
  return namespace_fd;
}

int enter_root(int namespace_fd, const char* merged, const char* cwd, const char** step) {
  if (::setns(namespace_fd, CLONE_NEWNS) != 0) {
    *step = "setns";
  } else if (::chroot(merged) != 0) {
    *step = "chroot";
  } else if (::chdir(cwd) != 0) {
    *step = "chdir";
  } else {
    return 0;
  }
  // errno still holds the failed call's value, since nothing runs between that call and this line.
  return errno;
}

std::vector<pid_t> processes_in_namespace(int namespace_fd) {
  std::vector<pid_t> pids;
  struct stat namespace_id;
  if (::fstat(namespace_fd, &namespace_id) != 0) return pids;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return pids;
  while (const dirent* entry = ::readdir(proc)) {
    char* end;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Skips names that are not wholly a positive number, such as "self" or ".", where strtol stops
    // before the end.
    if (*end != '\0' || pid <= 0) continue;
    if (in_namespace(static_cast<pid_t>(pid), namespace_id))
      pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return pids;
}

bool kill_processes_in_namespace(int namespace_fd, std::chrono::milliseconds timeout) {
  struct stat namespace_id;
  if (::fstat(namespace_fd, &namespace_id) != 0) return false;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<pid_t> pids = processes_in_namespace(namespace_fd);
    // Emptiness is checked before the deadline, so a round that finds nothing reports true even
    // after the time is up.
    if (pids.empty()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    for (pid_t pid : pids) {
      // The descriptor pins the process: checking the namespace through
      // /proc after opening it makes sure that a recycled id never gets a
      // signal meant for a process that has already gone.
      int pidfd = ::pidfd_open(pid, 0);
      if (pidfd < 0) continue;
      // The poll waits up to a second for the pidfd to become readable when the process ends;
      // waitid then reaps it when it is the caller's child.
      if (in_namespace(pid, namespace_id) && ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0) == 0) {
        pollfd ended{pidfd, POLLIN, 0};
        ::poll(&ended, 1, 1000);
        siginfo_t info;
        ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info,
                 WEXITED | WNOHANG);  // ECHILD when not ours
      }
      ::close(pidfd);
    }
    // The short pause lets a process forked during the round show up in /proc before the next
    // pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace test_support
