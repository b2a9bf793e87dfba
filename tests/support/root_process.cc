/*
 * Starts a program inside a throwaway root and follows it until it is reaped. launch sets up the
 * standard streams, argv and environment arrays and a ChildPlan, then forks. The child uses only
 * system calls: it enters the namespace, resets signals and descriptors, and executes the program.
 * The parent keeps the pid and a pidfd. running, wait and kill store the first wait status they
 * get, so the program is reaped once and an id that has been reaped elsewhere is never signalled.
 * Output is read back from memory files.
 */
#include "tests/support/root_process.h"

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

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/output.h"
#include "tests/support/child_process.h"
#include "tests/support/root_namespace.h"

namespace test_support {
namespace {

int standard_input(const RunOptions& options) {
  // The whole input goes into a memory file before the fork, rewound to offset 0 so the program
  // reads it from the start; a pipe with no reader yet could not take input beyond its capacity.
  if (!options.stdin_data) return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int fd = ::memfd_create("root-stdin", MFD_CLOEXEC);
  // When memfd_create fails, the negative descriptor is returned as it is, and launch reports
  // errno.
  if (fd >= 0 && (!common::write_all(fd, *options.stdin_data) || ::lseek(fd, 0, SEEK_SET) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Only an exact "PATH=" prefix counts: {"HOME=/root"} becomes {"HOME=/root", "PATH=" +
// kDefaultPath}, while {"PATH=/bin"} is returned unchanged.
std::vector<std::string> environment(const RunOptions& options) {
  std::vector<std::string> env = options.env;
  for (const std::string& entry : env) {
    if (entry.starts_with("PATH=")) return env;
  }
  env.push_back(std::string("PATH=") + kDefaultPath);
  return env;
}

// The pointers point into `texts`, which must stay alive and unresized while they are used; launch
// keeps args and env alive across the fork.
std::vector<char*> null_terminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reports, on the program's standard error, why it could not be started.
[[noreturn]] void fail_in_child(const char* step, const char* subject, int error) {
  const char* parts[] = {"throwaway root: ", step, " ", subject, ": ", std::strerror(error), "\n"};
  for (const char* part : parts) common::write_all(STDERR_FILENO, part);
  ::_exit(127);
}

// Everything the child needs is prepared before the fork, so the child has nothing left to
// allocate.
struct ChildPlan {
  int namespace_fd;
  const char* merged;
  const char* cwd;
  mode_t umask;
  int in, out, err;
  char** argv;
  char** envp;
};

// The forked child: only system calls from here on, since the test process
// may have threads whose locks the child inherits held.
[[noreturn]] void become_program(const ChildPlan& plan) {
  // The streams are redirected before entering the root, so an enter failure reported by
  // fail_in_child lands in the err memory file. A dup2 failure ends the child with 127 and no
  // message.
  if (::dup2(plan.in, STDIN_FILENO) < 0 || ::dup2(plan.out, STDOUT_FILENO) < 0 ||
      ::dup2(plan.err, STDERR_FILENO) < 0) {
    ::_exit(127);
  }
  const char* step = "";
  if (int error = enter_root(plan.namespace_fd, plan.merged, plan.cwd, &step); error != 0) {
    // A failed chdir names the working directory; a failed setns or chroot names the merged
    // directory.
    fail_in_child(step, std::strcmp(step, "chdir") == 0 ? plan.cwd : plan.merged, error);
  }
  ::setpgid(0, 0);
  ::umask(plan.umask);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Dispositions of ignored signals survive exec, so each one is reset to default. SIGKILL and
  // SIGSTOP refuse the call, and the failure is harmless.
  for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
  // The program gets descriptors 0 to 2 only, as from a login shell.
  ::close_range(3, ~0U, 0);
  environ = plan.envp;  // execvp looks the program up in this PATH
  ::execvp(plan.argv[0], plan.argv);
  fail_in_child("execute", plan.argv[0], errno);
}

}  // namespace

// For example, an exit status of 3 gives "exit 3\nstdout: ...\nstderr: ...".
std::string RunResult::describe() const {
  std::string text = timed_out     ? "timed out"
                     : signal != 0 ? "signal " + std::to_string(signal)
                                   : "exit " + std::to_string(exit_status);
  return text + "\nstdout: " + out + "\nstderr: " + err;
}

RootProcess RootProcess::launch(int namespace_fd, const std::string& merged,
                                const std::vector<std::string>& argv, const RunOptions& options) {
  RootProcess process;
  if (argv.empty()) {
    process.launch_failure_ = "throwaway root: no program given\n";
    return process;
  }
  process.out_ = ::memfd_create("root-stdout", MFD_CLOEXEC);
  process.err_ = ::memfd_create("root-stderr", MFD_CLOEXEC);
  int in = standard_input(options);
  // The message uses errno from whichever call failed last. Output descriptors that were opened
  // stay in the handle and are closed by release.
  if (process.out_ < 0 || process.err_ < 0 || in < 0) {
    process.launch_failure_ =
        std::string("throwaway root: standard streams: ") + std::strerror(errno) + "\n";
    if (in >= 0) ::close(in);
    return process;
  }
  std::vector<std::string> args = argv;
  std::vector<std::string> env = environment(options);
  std::vector<char*> arg_pointers = null_terminated(args);
  std::vector<char*> env_pointers = null_terminated(env);
  // The plan points into merged, options.cwd, args and env, all of which outlive the fork.
  ChildPlan plan{namespace_fd, merged.c_str(), options.cwd.c_str(), options.umask,      in,
                 process.out_, process.err_,   arg_pointers.data(), env_pointers.data()};
  pid_t pid = ::fork();
  if (pid == 0) become_program(plan);
  ::close(in);
  if (pid < 0) {
    process.launch_failure_ = std::string("throwaway root: fork: ") + std::strerror(errno) + "\n";
    return process;
  }
  // Also set here, so that the group exists before kill() can be called.
  ::setpgid(pid, pid);
  process.pid_ = pid;
  // When pidfd_open fails, pidfd_ stays -1.
  process.pidfd_ = ::pidfd_open(pid, 0);
  return process;
}

// The members start at their defaults, so the release inside the assignment finds nothing to do.
RootProcess::RootProcess(RootProcess&& other) noexcept { *this = std::move(other); }

RootProcess& RootProcess::operator=(RootProcess&& other) noexcept {
  if (this != &other) {
    // Any program this handle still owns is killed and reaped before it takes over the other
    // handle's program.
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
    wait_status_ = std::exchange(other.wait_status_, std::nullopt);
    timed_out_ = other.timed_out_;
    launch_failure_ = std::move(other.launch_failure_);
  }
  return *this;
}

RootProcess::~RootProcess() { release(); }

void RootProcess::release() {
  // Kills the program and then blocks on waitpid, so no zombie outlives the handle.
  if (pid_ > 0 && !wait_status_) {
    kill(SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  for (int fd : {pidfd_, out_, err_}) {
    if (fd >= 0) ::close(fd);
  }
  // timed_out_ and launch_failure_ are kept as they are.
  pid_ = pidfd_ = out_ = err_ = -1;
  wait_status_.reset();
}

void RootProcess::reap(int wait_status) { wait_status_ = wait_status; }

bool RootProcess::running() {
  if (pid_ < 0 || wait_status_) return false;
  int status = 0;
  pid_t got = ::waitpid(pid_, &status, WNOHANG);
  if (got == 0) return true;
  // ECHILD: ThrowawayRoot::kill_processes reaped it after killing it; a
  // bare signal number is the wait status of a process that signal ended.
  reap(got == pid_ ? status : SIGKILL);
  return false;
}

RunResult RootProcess::wait(std::chrono::milliseconds timeout) {
  if (pid_ > 0 && !wait_status_) {
    pollfd ended{pidfd_, POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int ready;
    do {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // The time left is recomputed on each pass, so retries after EINTR do not stretch the limit;
      // a negative remainder becomes 0.
      ready = ::poll(&ended, 1, static_cast<int>(std::max<long>(left.count(), 0)));
    } while (ready < 0 && errno == EINTR);
    // A poll return of 0 means the limit ran out: the group is killed and the blocking waitpid
    // below reaps it.
    if (ready == 0) {
      timed_out_ = true;
      kill(SIGKILL);
    }
    int status = 0;
    pid_t got = ::waitpid(pid_, &status, 0);
    reap(got == pid_ ? status : SIGKILL);  // see running()
  }
  RunResult result;
  result.timed_out = timed_out_;
  // A program that never started has no wait status; 127 matches the status fail_in_child uses.
  if (!launch_failure_.empty()) result.exit_status = 127;
  if (wait_status_) {
    int status = *wait_status_;
    // A program ended by a signal keeps exit_status at -1.
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  result.out = out();
  result.err = launch_failure_ + err();
  return result;
}

void RootProcess::kill(int signal) {
  if (pid_ < 0 || wait_status_) return;
  // Reaped by ThrowawayRoot::kill_processes: the id may be another's by now.
  siginfo_t info;
  // WNOWAIT leaves the program unreaped for waitpid later; ECHILD means it is no longer the
  // caller's child to wait for.
  if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
      errno == ECHILD) {
    reap(SIGKILL);
    return;
  }
  // The group is gone when the program left it (setsid); the program is not.
  if (::kill(-pid_, signal) != 0) ::pidfd_send_signal(pidfd_, signal, nullptr, 0);
}

std::string RootProcess::out() const { return read_from_start(out_); }

std::string RootProcess::err() const { return read_from_start(err_); }

}  // namespace test_support
