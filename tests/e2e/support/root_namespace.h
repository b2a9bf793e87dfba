// The private mount namespace behind a throwaway root: an overlay whose lower
// layer is the host's / (or another system's root directory) and whose upper
// layer is a directory of the test,
// mounted at a "merged" directory, with /proc, /dev and /sys bound into it.
// Nothing mounted here is visible outside the namespace, which lives as long
// as a descriptor refers to it or a process runs in it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace e2e {

struct OverlayLayout {
  std::string upper;   // receives every file written inside
  std::string work;    // overlayfs's scratch directory, on the same file system as `upper`
  std::string merged;  // the mount point, later the root directory of the programs
  std::vector<std::string> read_only_binds;  // host directories shown read-only at the same path
  std::string lower = "/";  // the overlay's lower layer: the system the programs see
  // Above `lower`: an empty directory where a small file system holds the
  // mount point of `programs`, which then needs no directory in `upper`.
  // None when empty.
  std::string mount_points{};
  // A host directory shown read-only at `programs_inside` (a mount point
  // that `mount_points` holds); nothing when empty.
  std::string programs{};
  std::string programs_inside{};
};

// Creates the namespace and mounts `layout` in it. Returns a descriptor
// (close-on-exec) referring to the namespace, or -1 with `*error` saying
// which step failed and why. Needs CAP_SYS_ADMIN.
int create_root_namespace(const OverlayLayout& layout, std::string* error);

// For a forked, single-threaded child only: moves the calling process into
// the namespace, makes `merged` its root and `cwd` (inside the root) its
// working directory. Returns 0, or an errno value with `*step` naming the
// failed call. Allocates nothing.
int enter_root(int namespace_fd, const char* merged, const char* cwd, const char** step);

// Ids of the processes now running in the namespace. Zombies have left it.
std::vector<pid_t> processes_in_namespace(int namespace_fd);

// Kills every process in the namespace (again and again, since a dying
// process may just have forked) and reaps those that are children of the
// caller. True when none remains before `timeout`.
bool kill_processes_in_namespace(int namespace_fd, std::chrono::milliseconds timeout);

// Everything written to the file on `fd` so far, read from its start
// (empty for -1).
std::string read_from_start(int fd);

// Everything still to be read from `fd` (a pipe, say) up to its end.
std::string read_to_end(int fd);

}  // namespace e2e
