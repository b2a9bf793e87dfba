#include "common/process_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "common/unique_fd.h"

namespace common {
namespace {

struct Outcome {
  int start_error = 0;
  std::string out;
  int status = -1;
};

// Starts `start` with standard output on a pipe, reads that to its end and
// reaps the program.
Outcome run(ProcessStart start) {
  Outcome result;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return Outcome{errno, "", -1};
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  start.keep(STDOUT_FILENO, write_end.get());
  pid_t pid = -1;
  result.start_error = start.start(pid);
  write_end.reset();
  if (result.start_error != 0) return result;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(read_end.get(), buffer, sizeof buffer)) > 0) result.out.append(buffer, got);
  EXPECT_EQ(reap_child(pid, ReapMode::kWait, result.status), ChildState::kReaped);
  return result;
}

// /dev/null at exactly `fd`, close-on-exec unless `inheritable`.
UniqueFd null_at(int fd, bool inheritable = false) {
  UniqueFd null_device(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_device.valid() || ::dup3(null_device.get(), fd, inheritable ? 0 : O_CLOEXEC) != fd) {
    return UniqueFd();
  }
  return UniqueFd(fd);
}

std::string fd_target(int fd) {
  char target[256];
  ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : "";
}

// The program's descriptors are exactly the ones placed, whatever numbers
// their sources have here: two sources that trade places, a close-on-exec
// source already on its own number, and nothing above the highest number,
// even a descriptor of ours without close-on-exec.
TEST(ProcessStart, PlacesExactlyTheDescriptorsGivenWhereverTheSourcesAre) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd pipe_read(ends[0]), pipe_write(ends[1]);
  UniqueFd fd60 = null_at(60);
  UniqueFd fd61(::fcntl(pipe_read.get(), F_DUPFD_CLOEXEC, 61));
  UniqueFd fd62 = null_at(62);
  UniqueFd stray = null_at(63, true);
  ASSERT_TRUE(fd60.valid() && fd61.get() == 61 && fd62.valid() && stray.valid());
  const std::string null_device = fd_target(60);
  const std::string pipe = fd_target(61);

  Outcome result = run(ProcessStart("/bin/sh", {"sh", "-c",
                                           "for fd in 60 61 62 63; do "
                                           "echo $fd $(readlink /proc/$$/fd/$fd); done"})
                        .keep(60, 61)
                        .keep(61, 60)
                        .keep(62, 62));
  ASSERT_EQ(result.start_error, 0);
  EXPECT_EQ(result.out, "60 " + pipe + "\n61 " + null_device + "\n62 " + null_device + "\n63\n");
  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0);
}

// The mask on the line `name` ("SigBlk", "SigIgn") of a /proc/<pid>/status.
unsigned long long signal_mask(const std::string& status, const std::string& name) {
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with(name + ":")) return std::stoull(line.substr(name.size() + 1), nullptr, 16);
  }
  ADD_FAILURE() << "no " << name << " in " << status;
  return ~0ULL;
}

std::string own_status() {
  std::ifstream file("/proc/self/status");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

unsigned long long bit(int signal_number) { return 1ULL << (signal_number - 1); }

// Nothing blocked; what we ignore stays ignored except the signals named
// for their default action; SIGCHLD ignored here is set back to its
// default, so that the exit status reaches us (and the program gets the
// default too).
TEST(ProcessStart, ResetsTheMaskKeepsIgnoredSignalsAndKeepsExitStatuses) {
  struct sigaction saved[3] {};
  const int ignored[3] = {SIGUSR2, SIGPIPE, SIGCHLD};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(::sigaction(ignored[i], nullptr, &saved[i]), 0);
    ::signal(ignored[i], SIG_IGN);
  }
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);

  unsigned long long ignored_here = signal_mask(own_status(), "SigIgn");
  Outcome shown = run(ProcessStart("/bin/cat", {"cat", "/proc/self/status"}).default_action(SIGPIPE));
  Outcome exited = run(ProcessStart("/bin/sh", {"sh", "-c", "exit 7"}));
  struct sigaction chld {};
  ::sigaction(SIGCHLD, nullptr, &chld);

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  for (int i = 0; i < 3; ++i) ::sigaction(ignored[i], &saved[i], nullptr);

  // Among the standard signals: glibc's posix_spawn leaves its own
  // real-time signals (32 and 33) ignored in the program.
  const unsigned long long standard = bit(SIGSYS + 1) - 1;
  EXPECT_NE(ignored_here & bit(SIGUSR2), 0u);
  EXPECT_EQ(signal_mask(shown.out, "SigBlk"), 0u) << shown.out;
  EXPECT_EQ(signal_mask(shown.out, "SigIgn") & standard,
            ignored_here & standard & ~(bit(SIGPIPE) | bit(SIGCHLD)))
      << shown.out;
  EXPECT_EQ(chld.sa_handler, SIG_DFL);
  EXPECT_TRUE(WIFEXITED(exited.status) && WEXITSTATUS(exited.status) == 7) << exited.status;
}

TEST(ProcessStart, GivesItsOwnEnvironmentAndSearchesPathOnlyWhenAsked) {
  Outcome own = run(ProcessStart("/usr/bin/env", {"env"}).environment({"ONLY=this"}));
  EXPECT_EQ(own.out, "ONLY=this\n");

  Outcome searched = run(ProcessStart("true", {"true"}).search_path());
  EXPECT_EQ(searched.start_error, 0);
  EXPECT_EQ(searched.status, 0);

  Outcome not_searched = run(ProcessStart("true", {"true"}));
  EXPECT_EQ(not_searched.start_error, ENOENT);
  int status = 0;
  EXPECT_EQ(reap_child(-1, ReapMode::kIfEnded, status), ChildState::kNotAChild)
      << "nothing started";
  EXPECT_EQ(status, -1);
}

TEST(ReapChild, TellsARunningChildAnEndedOneAndNoChild) {
  pid_t pid = -1;
  ASSERT_EQ(ProcessStart("/bin/sleep", {"sleep", "1000"}).new_session().start(pid), 0);
  int status = 0;
  EXPECT_EQ(reap_child(pid, ReapMode::kIfEnded, status), ChildState::kRunning);
  EXPECT_EQ(status, -1);
  ASSERT_EQ(::kill(-pid, SIGKILL), 0) << "leads its own process group";
  EXPECT_EQ(reap_child(-pid, ReapMode::kWait, status), ChildState::kReaped);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(reap_child(pid, ReapMode::kWait, status), ChildState::kNotAChild);
  EXPECT_EQ(status, -1);
}

}  // namespace
}  // namespace common
