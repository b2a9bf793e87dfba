// Keeps a crowd of idle processes alive for the process-table benchmarks.
// Usage: process_crowd <count>
// Forks <count> children that only wait, prints "ready" once they all exist,
// then waits for SIGTERM or SIGINT (at most ten minutes) and ends them all.
// Each child is killed by the kernel when this process dies, however it dies,
// so nothing outlives a benchmark.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr unsigned kLifetimeSeconds = 600;

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGALRM};

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

[[noreturn]] void idle_child(pid_t parent) {
  for (int signal_number : kStopSignals) ::signal(signal_number, SIG_DFL);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);  // the parent died before the line above
  ::alarm(kLifetimeSeconds);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: process_crowd <count>\n");
    return 2;
  }
  long count = std::strtol(argv[1], nullptr, 10);
  struct sigaction action = {};
  action.sa_handler = request_stop;
  for (int signal_number : kStopSignals) ::sigaction(signal_number, &action, nullptr);
  ::alarm(kLifetimeSeconds);

  pid_t self = ::getpid();
  std::vector<pid_t> children;
  for (long i = 0; i < count && !stop_requested; ++i) {
    pid_t child = ::fork();
    if (child == 0) idle_child(self);
    if (child < 0) break;
    children.push_back(child);
  }
  std::printf("ready %zu\n", children.size());
  std::fflush(stdout);
  // Blocked between the test and the wait, so that no stop signal is missed.
  sigset_t stop_signals, previous;
  sigemptyset(&stop_signals);
  for (int signal_number : kStopSignals) sigaddset(&stop_signals, signal_number);
  ::sigprocmask(SIG_BLOCK, &stop_signals, &previous);
  while (!stop_requested) ::sigsuspend(&previous);

  for (pid_t child : children) ::kill(child, SIGKILL);
  for (pid_t child : children) ::waitpid(child, nullptr, 0);
  return 0;
}
