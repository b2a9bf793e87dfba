#include "tests/systemd/container_init.h"

#include <fcntl.h>
#include <ftw.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/output.h"
#include "tests/support/root_mounts.h"

namespace systemd_test {
namespace {

namespace fs = std::filesystem;

// What the container's manager may not do, since it would reach the host
// through the shared kernel: load modules, set the clock, use raw I/O or
// /dev/kmsg, create device nodes, change security modules, audit or
// accounting. Units that need these are skipped or fail harmlessly.
constexpr int kDroppedCapabilities[] = {
    CAP_SYS_MODULE,    CAP_SYS_TIME,  CAP_SYS_RAWIO,     CAP_SYSLOG,
    CAP_MKNOD,         CAP_MAC_ADMIN, CAP_MAC_OVERRIDE,  CAP_WAKE_ALARM,
    CAP_BLOCK_SUSPEND, CAP_SYS_PACCT, CAP_AUDIT_CONTROL, CAP_AUDIT_READ,
};

// An empty text, or what failed and why.
using Failure = std::string;

Failure failed(const std::string& step) { return step + ": " + std::strerror(errno); }

Failure mount_fs(const char* type, const std::string& target, unsigned long flags,
                 const char* options = nullptr) {
  if (::mount(type, target.c_str(), type, flags, options) == 0) return "";
  return failed(std::string("mount ") + type + " on " + target);
}

Failure write_text(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return failed("open " + path);
  bool written = common::write_all(fd, text);
  Failure failure = written ? "" : failed("write " + path);
  ::close(fd);
  return failure;
}

// Makes `merged` the root of the mount namespace, as switch_root does.
Failure enter_container_root(const std::string& merged) {
  if (::chdir(merged.c_str()) != 0) return failed("chdir " + merged);
  if (::mount(".", "/", nullptr, MS_MOVE, nullptr) != 0) return failed("move " + merged + " to /");
  if (::chroot(".") != 0 || ::chdir("/") != 0) return failed("chroot " + merged);
  return "";
}

Failure drop_capabilities() {
  for (int capability : kDroppedCapabilities) {
    if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 && errno != EINVAL) {
      return failed("drop capability " + std::to_string(capability));
    }
  }
  return "";
}

[[noreturn]] void fail(const ContainerPlan& plan, const Failure& failure) {
  common::write_all(plan.failure_fd, failure);
  ::_exit(1);
}

// The container's first process (PID 1 inside).
[[noreturn]] void become_systemd(const ContainerPlan& plan) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::close(plan.pid_report_fd);
  // Nothing of the test reaches systemd; the failure report stays open until exec.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // A mount namespace of its own, so that moving the root leaves the
  // supervisor's view alone.
  test_support::OverlayLayout layout{.upper = plan.upper,
                                     .work = plan.work,
                                     .merged = plan.merged,
                                     .read_only_binds = {},
                                     .lower = plan.lower,
                                     .system = test_support::SystemMounts::kContainer};
  if (Failure f = test_support::mount_root(layout); !f.empty()) fail(plan, f);
  if (Failure f = enter_container_root(plan.merged); !f.empty()) fail(plan, f);
  if (Failure f = drop_capabilities(); !f.empty()) fail(plan, f);

  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(plan.console_fd, STDOUT_FILENO) < 0 ||
      ::dup2(plan.console_fd, STDERR_FILENO) < 0) {
    fail(plan, failed("standard streams"));
  }
  std::string unit = "--unit=" + plan.target;
  const char* argv[] = {plan.systemd.c_str(), unit.c_str(), nullptr};
  // `container` tells systemd that it runs in a container: it then skips
  // what belongs to a real machine (hardware clock, udev, swap, consoles).
  const char* envp[] = {"container=orvane-test", nullptr};
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
  fail(plan, failed("execute " + plan.systemd));
}

// The path of the calling process's group in the cgroup2 hierarchy.
std::string own_cgroup() {
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  while (std::getline(groups, line)) {
    if (line.starts_with("0::")) return line.substr(3);
  }
  return "/";
}

// Removes the group at `path` and every group below it, deepest first. The
// processes of a dying container take a moment to leave it, hence the retries.
bool remove_cgroup_tree(const std::string& path) {
  auto remove_directory = [](const char* entry, const struct stat*, int type, FTW*) {
    if (type == FTW_DP) ::rmdir(entry);
    return 0;
  };
  for (int attempt = 0; attempt < 100; ++attempt) {
    ::nftw(path.c_str(), remove_directory, 16, FTW_DEPTH | FTW_PHYS);
    if (::access(path.c_str(), F_OK) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void remove_stale_cgroups(const std::string& parent, const std::string& name) {
  std::string prefix = name.substr(0, name.rfind('.') + 1);
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(parent, error)) {
    std::string group = entry.path().filename().string();
    if (!entry.is_directory(error) || !group.starts_with(prefix)) continue;
    std::string owner = "/proc/" + group.substr(prefix.size());
    if (::access(owner.c_str(), F_OK) != 0) remove_cgroup_tree(entry.path().string());
  }
}

}  // namespace

void run_container_supervisor(const ContainerPlan& plan) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != plan.test_pid) ::_exit(1);

  if (::unshare(CLONE_NEWNS) != 0) fail(plan, failed("unshare mount namespace"));
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    fail(plan, failed("make / private"));
  }
  if (Failure f = mount_fs("cgroup2", plan.cgroup_mount, MS_NOSUID | MS_NODEV | MS_NOEXEC);
      !f.empty()) {
    fail(plan, f);
  }
  std::string parent = plan.cgroup_mount + own_cgroup();
  std::string group = parent + "/" + plan.cgroup_name;
  remove_stale_cgroups(parent, plan.cgroup_name);
  if (::mkdir(group.c_str(), 0755) != 0) fail(plan, failed("create control group " + group));
  if (Failure f = write_text(group + "/cgroup.procs", "0"); !f.empty()) fail(plan, f);
  // Namespaces for everything but users; the new group is the root of the
  // container's control group namespace.
  if (::unshare(CLONE_NEWPID | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWNET) != 0) {
    fail(plan, failed("unshare namespaces"));
  }
  pid_t init = ::fork();
  if (init < 0) fail(plan, failed("fork"));
  if (init == 0) become_systemd(plan);

  // Out of the container's group again, so that it can be removed later.
  write_text(parent + "/cgroup.procs", "0");
  common::write_all(plan.pid_report_fd, std::to_string(init));
  ::close(plan.pid_report_fd);
  ::close(plan.failure_fd);
  int status = 0;
  while (::waitpid(init, &status, 0) < 0 && errno == EINTR) {
  }
  remove_cgroup_tree(group);
  ::_exit(0);
}

}  // namespace systemd_test
