/*
 * Boots systemd as root inside a container for tests, then runs shell commands inside it. The
 * constructor calls boot(), and only if that succeeds, wait_until_booted(). boot() makes a
 * per-process temporary directory holding the overlay and cgroup mount points and a console file.
 * It then forks a supervisor that carries out the container plan and reports back over two pipes:
 * a failure text, or systemd's pid. wait_until_booted() polls systemctl through run() until the
 * system is running or degraded. run() needs init_ > 0; it enters init's namespaces with nsenter.
 * shut_down() kills init through its pidfd, waits for the supervisor and removes the directory.
 */
#include "tests/support/booted_systemd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares the pidfd functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/root_namespace.h"
#include "tests/systemd/container_init.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSystemd = "/lib/systemd/systemd";
constexpr const char* kNsenter = "/usr/bin/nsenter";
constexpr const char* kTarget = "sysinit.target";
// Both the temporary directory ("<prefix><pid>.<six random characters>") and the cgroup name
// ("<prefix><pid>") start with this, and remove_stale_directories parses the pid back out of the
// directory name.
constexpr const char* kDirectoryPrefix = "orvane-systemd.";
constexpr auto kBootTimeout = 90s;

// Commands get this fixed, null-terminated environment instead of the test's own; an empty pager
// and colours turned off keep systemctl output plain enough to compare.
constexpr const char* kEnvironment[] = {
    "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
    "LC_ALL=C",
    "HOME=/root",
    "TERM=dumb",
    "SYSTEMD_PAGER=",
    "SYSTEMD_COLORS=0",
    "DEBIAN_FRONTEND=noninteractive",
    nullptr,
};

// Reads errno when called, so it must come straight after the failing call, before anything else
// can change errno.
std::string failed(const std::string& step) { return step + ": " + std::strerror(errno); }

// Strips only trailing whitespace, so systemctl's "running\n" compares equal to "running".
std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// Directories of earlier tests whose process was killed before it could
// remove them: "orvane-systemd.<pid>.<random>" with no such process.
void remove_stale_directories(const fs::path& temporary) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(temporary, error)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(kDirectoryPrefix)) continue;
    // For "orvane-systemd.1234.ab12cd" this leaves "1234.ab12cd", then "1234"; the directory is
    // removed only when /proc/1234 does not exist, and all errors are ignored.
    std::string pid = name.substr(std::strlen(kDirectoryPrefix));
    pid = pid.substr(0, pid.find('.'));
    if (::access(("/proc/" + pid).c_str(), F_OK) != 0) fs::remove_all(entry.path(), error);
  }
}

// Waits up to `timeout` for the process behind `pidfd` to end; false when it still runs.
bool wait_for_end(int pidfd, std::chrono::milliseconds timeout) {
  // A pidfd becomes readable when its process ends; a zero timeout checks without waiting. After
  // EINTR the poll restarts with the full timeout.
  pollfd ended{pidfd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&ended, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace

std::string ContainerCommandResult::describe() const {
  std::string text = timed_out ? "timed out" : "exit " + std::to_string(status);
  return text + "\nstdout: " + out + "\nstderr: " + err;
}

BootedSystemd::BootedSystemd(std::string system) : system_(std::move(system)) {
  error_ = boot();
  // Waiting is skipped when boot already failed, so ready_ is true only when both steps returned
  // an empty error.
  if (error_.empty()) error_ = wait_until_booted();
  ready_ = error_.empty();
}

BootedSystemd::~BootedSystemd() { shut_down(); }

std::string BootedSystemd::boot() {
  if (::geteuid() != 0) {
    return "booting systemd in a container needs root; the test runs as user " +
           std::to_string(::geteuid());
  }
  if (::access((system_ + kSystemd).c_str(), X_OK) != 0) {
    return "no " + system_ + kSystemd + " (Debian package systemd)";
  }
  if (::access(kNsenter, X_OK) != 0) {
    return std::string("no ") + kNsenter + " (Debian package util-linux)";
  }

  std::error_code ignored;
  fs::path temporary = fs::temp_directory_path(ignored);
  remove_stale_directories(temporary);
  std::string pattern =
      (temporary / (kDirectoryPrefix + std::to_string(::getpid()) + ".XXXXXX")).string();
  // mkdtemp fills in the XXXXXX inside the buffer itself, which is why it gets pattern.data() and
  // the result is read back from pattern.
  if (::mkdtemp(pattern.data()) == nullptr) return failed("mkdtemp " + pattern);
  base_ = pattern;
  for (const char* directory : {"upper", "work", "merged", "cgroup"}) {
    // The upper directory's mode becomes the mode of / inside.
    std::string path = base_ + "/" + directory;
    // The chmod sets 0755 even when the umask narrowed the mode given to mkdir.
    if (::mkdir(path.c_str(), 0755) != 0 || ::chmod(path.c_str(), 0755) != 0) {
      return failed("mkdir " + path);
    }
  }
  // systemd's output collects in this file; console() reads it whole for error messages.
  console_fd_ = ::open((base_ + "/console").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  int pid_report[2];
  int failure[2];
  if (console_fd_ < 0 || ::pipe2(pid_report, O_CLOEXEC) != 0) return failed("console and pipes");
  if (::pipe2(failure, O_CLOEXEC) != 0) {
    ::close(pid_report[0]);
    ::close(pid_report[1]);
    return failed("pipe");
  }

  systemd_test::ContainerPlan plan{
      .lower = system_,
      .upper = base_ + "/upper",
      .work = base_ + "/work",
      .merged = base_ + "/merged",
      .cgroup_mount = base_ + "/cgroup",
      .cgroup_name = kDirectoryPrefix + std::to_string(::getpid()),
      .systemd = kSystemd,
      .target = kTarget,
      .console_fd = console_fd_,
      .pid_report_fd = pid_report[1],
      .failure_fd = failure[1],
      .test_pid = ::getpid(),
  };
  supervisor_ = ::fork();
  if (supervisor_ == 0) {
    ::close(pid_report[0]);
    ::close(failure[0]);
    systemd_test::run_container_supervisor(plan);
  }
  ::close(pid_report[1]);
  ::close(failure[1]);
  // End of file on the failure pipe: systemd runs, or a step has failed.
  std::string problem = supervisor_ < 0 ? failed("fork") : read_to_end(failure[0]);
  std::string pid = read_to_end(pid_report[0]);
  ::close(failure[0]);
  ::close(pid_report[0]);
  if (!problem.empty()) return "cannot start systemd in a container: " + problem;
  // An empty pid report gives atol 0, so init_fd_ stays -1 and the boot is reported as having
  // ended at once.
  init_ = static_cast<pid_t>(std::atol(pid.c_str()));
  init_fd_ = init_ > 0 ? ::pidfd_open(init_, 0) : -1;
  if (init_fd_ < 0) return "systemd ended at once; its output:\n" + console();
  return "";
}

std::string BootedSystemd::wait_until_booted() {
  auto deadline = std::chrono::steady_clock::now() + kBootTimeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Checked before the deadline, so a systemd that died is reported as such rather than as a
    // timeout.
    if (wait_for_end(init_fd_, 0ms)) {
      return "systemd ended during its boot; its output:\n" + console();
    }
    if (left <= 0ms) {
      return "systemd did not finish booting within " + std::to_string(kBootTimeout.count()) +
             " s; its output:\n" + console() + run("systemctl list-jobs --no-pager").out;
    }
    // --wait blocks until the boot settles, bounded by the time left before the deadline.
    ContainerCommandResult state = run("systemctl is-system-running --wait", {.timeout = left});
    std::string answer = trimmed(state.out);
    if (answer == "running" || answer == "degraded") return "";
    // "offline": systemd does not answer on its socket yet.
    if (!answer.empty() && answer != "offline" && !state.timed_out) {
      return "systemd booted into the state \"" + answer + "\"; failed units:\n" +
             run("systemctl --failed --no-pager").out;
    }
    std::this_thread::sleep_for(100ms);
  }
}

void BootedSystemd::shut_down() {
  if (init_fd_ >= 0) {
    ::pidfd_send_signal(init_fd_, SIGKILL, nullptr, 0);
    ::close(init_fd_);
    init_fd_ = -1;
  }
  if (supervisor_ > 0) {
    // It has reaped systemd and removed the control group by the time it ends.
    ::waitpid(supervisor_, nullptr, 0);
    supervisor_ = -1;
  }
  if (console_fd_ >= 0) ::close(console_fd_);
  console_fd_ = -1;
  if (!base_.empty()) {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }
}

ContainerCommandResult BootedSystemd::run(const std::string& command,
                                          const ContainerCommandOptions& options) const {
  ContainerCommandResult result;
  if (init_ <= 0) {
    result.err = "no container to run in";
    return result;
  }
  // Output goes to memory files, so nothing has to drain a pipe while the command runs; both are
  // read from the start once it has ended.
  int out = ::memfd_create("command-stdout", MFD_CLOEXEC);
  int err = ::memfd_create("command-stderr", MFD_CLOEXEC);
  const char* input = options.stdin_file.empty() ? "/dev/null" : options.stdin_file.c_str();
  int in = ::open(input, O_RDONLY | O_CLOEXEC);
  std::string target = std::to_string(init_);
  const char* argv[] = {kNsenter,  "--target", target.c_str(),  "--mount", "--uts", "--ipc",
                        "--net",   "--pid",    "--cgroup",      "--root",  "--wd",  "--",
                        "/bin/sh", "-c",       command.c_str(), nullptr};
  pid_t pid = out >= 0 && err >= 0 && in >= 0 ? ::fork() : -1;
  if (pid == 0) {
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(in, STDIN_FILENO) >= 0 && ::dup2(out, STDOUT_FILENO) >= 0 &&
        ::dup2(err, STDERR_FILENO) >= 0) {
      ::execve(kNsenter, const_cast<char* const*>(argv), const_cast<char* const*>(kEnvironment));
    }
    ::_exit(127);
  }
  if (pid < 0) {
    result.err = failed(std::string("run ") + input);
  } else {
    ::setpgid(pid, pid);
    int pidfd = ::pidfd_open(pid, 0);
    // When pidfd_open fails, no timeout applies and waitpid blocks until the command ends.
    if (pidfd >= 0 && !wait_for_end(pidfd, options.timeout)) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (pidfd >= 0) ::close(pidfd);
    // A command ended by a signal, including the timeout kill, reports status -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_from_start(out);
    result.err = read_from_start(err);
  }
  for (int fd : {in, out, err}) {
    if (fd >= 0) ::close(fd);
  }
  return result;
}

std::string BootedSystemd::console() const { return read_from_start(console_fd_); }

}  // namespace test_support
