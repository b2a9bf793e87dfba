#include "tests/support/root_mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace test_support {
namespace {

// The host devices a container sees: harmless ones only.
constexpr const char* kContainerDevices[] = {"null", "zero", "full", "random", "urandom", "tty"};

std::string failure(const std::string& step) { return step + ": " + std::strerror(errno); }

std::string mount_fs(const char* type, const std::string& target, unsigned long flags,
                     const char* options = nullptr) {
  if (::mount(type, target.c_str(), type, flags, options) == 0) return "";
  return failure(std::string("mount ") + type + " on " + target);
}

std::string bind(const std::string& host, const std::string& target, bool read_only) {
  if (::mount(host.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    return failure("bind " + host + " on " + target);
  }
  if (read_only &&
      ::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    return failure("make " + target + " read-only");
  }
  return "";
}

// Binds the host directory `host` at `inside`, creating the mount point.
std::string bind_inside(const std::string& merged, const std::string& host,
                        const std::string& inside, bool read_only) {
  std::string target = merged + inside;
  std::error_code ignored;
  // Missing when `host` lies on another file system than the lower layer.
  std::filesystem::create_directories(target, ignored);
  return bind(host, target, read_only);
}

std::string mount_overlay(const OverlayLayout& layout) {
  if (!layout.mount_points.empty()) {
    // A file system of its own: overlayfs refuses a lower layer inside another.
    if (::mount("orvane-mount-points", layout.mount_points.c_str(), "tmpfs", 0,
                "size=64k,mode=0755") != 0) {
      return failure("mount tmpfs on " + layout.mount_points);
    }
    std::string programs = layout.mount_points + layout.programs_inside;
    if (::mkdir(programs.c_str(), 0755) != 0) return failure("mkdir " + programs);
  }
  std::string lower =
      layout.mount_points.empty() ? layout.lower : layout.mount_points + ":" + layout.lower;
  std::string options =
      "lowerdir=" + lower + ",upperdir=" + layout.upper + ",workdir=" + layout.work;
  if (::mount("overlay", layout.merged.c_str(), "overlay", 0, options.c_str()) != 0) {
    return failure("mount overlay (" + options + ") on " + layout.merged);
  }
  return "";
}

// The overlay's lower layer is one directory tree alone; the kernel's file
// systems and devices come as they are on the host.
std::string bind_host_systems(const std::string& root) {
  for (const char* system : {"/proc", "/dev", "/sys"}) {
    if (::mount(system, (root + system).c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      return failure(std::string("bind ") + system);
    }
  }
  return "";
}

// /dev as a container has it: a small tmpfs with the harmless host devices
// bound in, a pseudo-terminal instance and shared memory of its own.
std::string mount_container_devices(const std::string& dev) {
  if (std::string f = mount_fs("tmpfs", dev, MS_NOSUID, "mode=0755"); !f.empty()) return f;
  for (const char* device : kContainerDevices) {
    std::string target = dev + "/" + device;
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return failure("create " + target);
    ::close(fd);
    if (std::string f = bind(std::string("/dev/") + device, target, false); !f.empty()) return f;
  }
  if (::mkdir((dev + "/pts").c_str(), 0755) != 0 || ::mkdir((dev + "/shm").c_str(), 01777) != 0) {
    return failure("mkdir in " + dev);
  }
  if (std::string f = mount_fs("devpts", dev + "/pts", MS_NOSUID | MS_NOEXEC,
                               "newinstance,ptmxmode=0666,mode=0620");
      !f.empty()) {
    return f;
  }
  if (std::string f = mount_fs("tmpfs", dev + "/shm", MS_NOSUID | MS_NODEV, "mode=1777");
      !f.empty()) {
    return f;
  }
  const std::pair<const char*, const char*> links[] = {
      {"pts/ptmx", "ptmx"},          {"/proc/self/fd", "fd"},       {"/proc/self/fd/0", "stdin"},
      {"/proc/self/fd/1", "stdout"}, {"/proc/self/fd/2", "stderr"},
  };
  for (const auto& [target, name] : links) {
    if (::symlink(target, (dev + "/" + name).c_str()) != 0) {
      return failure(std::string("link /dev/") + name);
    }
  }
  return "";
}

// A container's kernel file systems, devices, /run and /tmp (SystemMounts::kContainer).
std::string mount_container_systems(const std::string& root) {
  if (std::string f = mount_fs("proc", root + "/proc", MS_NOSUID | MS_NODEV | MS_NOEXEC);
      !f.empty()) {
    return f;
  }
  // (A kernel without magic SysRq keys has no trigger file.)
  for (const char* setting : {"/proc/sys", "/proc/sysrq-trigger"}) {
    if (::access((root + setting).c_str(), F_OK) != 0) continue;
    if (std::string f = bind(root + setting, root + setting, true); !f.empty()) return f;
  }
  if (std::string f =
          mount_fs("sysfs", root + "/sys", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC);
      !f.empty()) {
    return f;
  }
  if (std::string f =
          mount_fs("cgroup2", root + "/sys/fs/cgroup", MS_NOSUID | MS_NODEV | MS_NOEXEC);
      !f.empty()) {
    return f;
  }
  if (std::string f = mount_container_devices(root + "/dev"); !f.empty()) return f;
  if (std::string f = mount_fs("tmpfs", root + "/run", MS_NOSUID | MS_NODEV, "mode=0755");
      !f.empty()) {
    return f;
  }
  return mount_fs("tmpfs", root + "/tmp", MS_NOSUID | MS_NODEV, "mode=1777");
}

}  // namespace

std::string mount_root(const OverlayLayout& layout) {
  if (::unshare(CLONE_NEWNS) != 0) return failure("unshare mount namespace");
  // Private first, so that no mount below propagates back to the host.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return failure("make / private");
  }
  if (std::string problem = mount_overlay(layout); !problem.empty()) return problem;
  std::string problem = layout.system == SystemMounts::kContainer
                            ? mount_container_systems(layout.merged)
                            : bind_host_systems(layout.merged);
  if (!problem.empty()) return problem;
  for (const std::string& host : layout.read_only_binds) {
    if (problem = bind_inside(layout.merged, host, host, true); !problem.empty()) return problem;
  }
  if (!layout.programs.empty()) {
    problem = bind(layout.programs, layout.merged + layout.programs_inside, true);
    if (!problem.empty()) return problem;
  }
  for (const auto& [host, inside] : layout.writable_binds) {
    if (problem = bind_inside(layout.merged, host, inside, false); !problem.empty()) return problem;
  }
  return "";
}

}  // namespace test_support
