// Keeps a crowd of idle processes alive for the process-table benchmarks.
// Usage: process_crowd <count> [<name bytes>]
// Forks <count> children that only wait, prints "ready" once they all exist,
// then waits for SIGTERM or SIGINT (at most ten minutes) and ends them all.
// With <name bytes>, each child rewrites its first argument, as a program may,
// into a distinct text of that many bytes made of words and spaces with no
// bracket or colon, which every step of the name's normalisation reads to
// the end ("crowd-worker 000042 abcdefghij ..."). The parent makes room for
// it by starting itself again with an argument of that size.
// Each child is killed by the kernel when this process dies, however it dies,
// so nothing outlives a benchmark.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr unsigned kLifetimeSeconds = 600;

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGALRM};

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

// The bytes of the argument area, from the first argument to the end of the last.
size_t argument_area(int argc, char** argv) {
  return static_cast<size_t>(argv[argc - 1] + std::strlen(argv[argc - 1]) + 1 - argv[0]);
}

// Writes the `index`th distinct name of `bytes` bytes over the first argument.
void rename_first_argument(char** argv, long index, size_t bytes) {
  std::string number = std::to_string(index);
  std::string name =
      "crowd-worker " + std::string(6 - std::min<size_t>(6, number.size()), '0') + number + " ";
  while (name.size() < bytes) name += "abcdefghij klmnopqrst ";
  name.resize(bytes);
  std::memcpy(argv[0], name.c_str(), bytes + 1);
}

[[noreturn]] void idle_child(pid_t parent) {
  for (int signal_number : kStopSignals) ::signal(signal_number, SIG_DFL);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);  // the parent died before the line above
  ::alarm(kLifetimeSeconds);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: process_crowd <count> [<name bytes>]\n");
    return 2;
  }
  long count = std::strtol(argv[1], nullptr, 10);
  size_t name_bytes = argc >= 3 ? std::strtoul(argv[2], nullptr, 10) : 0;
  if (name_bytes > 0 && argument_area(argc, argv) <= name_bytes) {
    if (argc == 4) {
      std::fprintf(stderr, "process_crowd: no room for the names\n");
      return 1;
    }
    std::string room(name_bytes, 'x');
    char* again[] = {argv[0], argv[1], argv[2], room.data(), nullptr};
    ::execv("/proc/self/exe", again);
    std::perror("process_crowd: /proc/self/exe");
    return 1;
  }
  struct sigaction action = {};
  action.sa_handler = request_stop;
  for (int signal_number : kStopSignals) ::sigaction(signal_number, &action, nullptr);
  ::alarm(kLifetimeSeconds);

  pid_t self = ::getpid();
  std::vector<pid_t> children;
  for (long i = 0; i < count && !stop_requested; ++i) {
    pid_t child = ::fork();
    if (child == 0) {
      if (name_bytes > 0) rename_first_argument(argv, i, name_bytes);
      idle_child(self);
    }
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
