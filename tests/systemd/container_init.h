// The processes behind a booted systemd: a supervisor, forked by the test,
// that gives the container a control group and namespaces of its own, and
// the container's first process, which mounts the container's file systems
// and becomes systemd.
//
// Everything the container mounts lives in its private mount namespace, and
// everything it runs lives in its private PID namespace: when its first
// process (systemd) dies, the kernel kills every other process inside, and
// with the last of them the mounts go. Both processes die with their parent
// (PR_SET_PDEATHSIG), so a test killed on a time-out takes the container with
// it.
#pragma once

#include <sys/types.h>

#include <string>

namespace systemd_test {

struct ContainerPlan {
  // The root file system: an overlay of `lower` (read-only: the host's /, or
  // another system's root directory such as the old build root) and
  // `upper`, which receives every change; `work` is overlayfs's scratch
  // directory, `merged` the mount point.
  std::string lower = "/";
  std::string upper;
  std::string work;
  std::string merged;
  // An empty directory where the supervisor mounts the cgroup2 hierarchy (in
  // a mount namespace of its own), and the name of the container's control
  // group, created beside the test's own group. A group of this name whose
  // last part is not the id of a running process is a leftover of a killed
  // test and is removed.
  std::string cgroup_mount;
  std::string cgroup_name;
  // The manager and the unit it boots into.
  std::string systemd;
  std::string target;
  // Receives systemd's own output.
  int console_fd = -1;
  // The supervisor writes the container's first process id (as the host sees
  // it) here, in decimal, then closes it.
  int pid_report_fd = -1;
  // Both processes write what failed here before they end; the descriptor is
  // closed on exec, so the test reads end-of-file once systemd runs.
  int failure_fd = -1;
  // The test process: the supervisor ends at once when it is already gone.
  pid_t test_pid = -1;
};

// Runs in the child the test forks, and never returns: starts the container,
// waits for its first process to end, then removes the container's control
// group and ends.
[[noreturn]] void run_container_supervisor(const ContainerPlan& plan);

}  // namespace systemd_test
