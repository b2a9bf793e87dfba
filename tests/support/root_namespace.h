// The private mount namespace behind a throwaway root (root_mounts.h), held
// by a descriptor: created, entered by the processes started inside, and
// emptied of them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/root_mounts.h"

namespace test_support {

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

// Everything still to be read from `fd` (a pipe, say) up to its end.
std::string read_to_end(int fd);

}  // namespace test_support
