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

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&set, signal_number);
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
  switch (signal_number) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    default:
      return "signal " + std::to_string(signal_number);
  }
}

std::string stopped_text(int signal_number) { return "Stopped by " + signal_name(signal_number); }

int stopped_exit_status(int signal_number) { return 128 + signal_number; }

}  // namespace runlift
