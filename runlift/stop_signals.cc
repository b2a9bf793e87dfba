#include "runlift/stop_signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace runlift {
namespace {

std::atomic<int> descriptor{-1};
std::atomic<int> received{0};

struct NamedSignal {
  int number;
  const char* name;
};

// Every signal whose default action ends the process and that can be caught,
// apart from those a fault raises (SIGSEGV, SIGBUS...), SIGPIPE and SIGXFSZ
// (ignored: a write then fails and is reported), and the real-time ones.
constexpr NamedSignal kStopSignals[] = {
    {SIGTERM, "SIGTERM"},     {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},
    {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}, {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"},     {SIGXCPU, "SIGXCPU"}, {SIGIO, "SIGIO"},     {SIGPWR, "SIGPWR"},
    {SIGSTKFLT, "SIGSTKFLT"},
};

bool ignored_now(int signal_number) {
  struct sigaction current {};
  return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// The stop signals and the real-time ones, except those ignored now: a
// caller's `nohup` or ignored SIGINT stays in force, as in any shell.
sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  auto add = [&set](int signal_number) {
    if (!ignored_now(signal_number)) sigaddset(&set, signal_number);
  };
  for (const NamedSignal& stop : kStopSignals) add(stop.number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) add(signal_number);
  return set;
}

}  // namespace

std::string receive_stop_signals() {
  sigset_t set = stop_set();
  if (int error = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
    return std::string("cannot block the stop signals: ") + std::strerror(error);
  }
  int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) return std::string("cannot open a signal descriptor: ") + std::strerror(errno);
  descriptor = fd;
  return "";
}

int stop_signal_descriptor() { return descriptor; }

int take_stop_signal() {
  int fd = descriptor;
  if (fd < 0) return 0;
  signalfd_siginfo info{};
  ssize_t got;
  do {
    got = ::read(fd, &info, sizeof info);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof info)) return 0;
  int signal_number = static_cast<int>(info.ssi_signo);
  int none = 0;
  received.compare_exchange_strong(none, signal_number);
  return signal_number;
}

int stop_signal() {
  while (take_stop_signal() != 0) {
  }
  return received;
}

std::string signal_name(int signal_number) {
  for (const NamedSignal& stop : kStopSignals) {
    if (stop.number == signal_number) return stop.name;
  }
  return "signal " + std::to_string(signal_number);
}

std::string stopped_text(int signal_number) { return "Stopped by " + signal_name(signal_number); }

int stopped_exit_status(int signal_number) { return 128 + signal_number; }

}  // namespace runlift
