// A real systemd, booted as PID 1 of a throwaway container for a test: new
// PID, mount, control group, UTS, IPC and network namespaces, a root file
// system that is an overlay over the host's / or another system's root
// directory, whose own systemd then boots (every change lands in a fresh
// directory of the test, never on the host or that system), a fresh /proc, a read-only /sys
// with a cgroup2 hierarchy of the container's own, a small /dev, and empty
// /run and /tmp. It boots into sysinit.target: the journal and the basic
// file system set-up run, the host's own services and timers do not.
//
// Commands run inside through nsenter, in all the container's namespaces and
// its root, as root. The test process must be root; where the container
// cannot be made or systemd does not finish booting, ready() is false and
// error() says why.
//
// Destroying the object kills systemd, and with it every process inside; the
// mounts go with the namespaces; the directories and the control group are
// removed. A test process killed outright takes the container with it (the
// container's processes die with their parent); its directories are removed
// by the next boot.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace test_support {

struct ContainerCommandResult {
  int status = -1;         // exit status; -1 when a signal ended the command
  bool timed_out = false;  // killed because the time limit ran out
  std::string out;
  std::string err;

  bool ok() const { return status == 0 && !timed_out; }
  // The status and both outputs, for assertion messages.
  std::string describe() const;
};

struct ContainerCommandOptions {
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // A host file given to the command as standard input (/dev/null when empty).
  std::string stdin_file{};
};

class BootedSystemd {
 public:
  // `system`: the root directory of the system to boot, "/" for the host's.
  explicit BootedSystemd(std::string system = "/");
  ~BootedSystemd();
  BootedSystemd(const BootedSystemd&) = delete;
  BootedSystemd& operator=(const BootedSystemd&) = delete;

  bool ready() const { return ready_; }
  // Why the container is not ready; empty when it is.
  const std::string& error() const { return error_; }

  // Runs `command` with /bin/sh -c inside the container and waits for it,
  // killing it after options.timeout. The environment is a fixed one: a
  // default PATH, the C locale, no pager, no colours.
  ContainerCommandResult run(const std::string& command,
                             const ContainerCommandOptions& options = {}) const;

  // What systemd itself has printed so far (before its journal runs).
  std::string console() const;

 private:
  std::string boot();
  std::string wait_until_booted();
  void shut_down();

  std::string system_;  // the overlay's lower layer
  std::string base_;    // holds the layers, the cgroup mount point and the console file
  pid_t supervisor_ = -1;
  pid_t init_ = -1;   // systemd, as the host sees it
  int init_fd_ = -1;  // a pidfd of it
  int console_fd_ = -1;
  bool ready_ = false;
  std::string error_;
};

}  // namespace test_support
