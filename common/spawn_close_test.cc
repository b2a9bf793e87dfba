#include "common/spawn_close.h"

#include <fcntl.h>
#include <gnu/libc-version.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "common/unique_fd.h"

namespace common {
namespace {

using AddClose = int (*)(posix_spawn_file_actions_t*, int);

// A /dev/null descriptor at exactly `fd`, inherited across exec.
UniqueFd open_at(int fd) {
  UniqueFd null_device(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_device.valid() || ::dup2(null_device.get(), fd) != fd) return UniqueFd();
  return UniqueFd(fd);
}

// Starts a shell that names which of the descriptors 3, 40 and 41 it has,
// with /dev/null placed on 3 and `add_close(actions, 4)` after that; calls
// `before_spawn` between building the actions and the spawn. Returns the
// shell's output, or "spawn failed: <error number>".
std::string inherited(
    AddClose add_close, const std::function<void()>& before_spawn = [] {}) {
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return "pipe failed";
  UniqueFd read_end(output[0]);
  UniqueFd write_end(output[1]);
  UniqueFd null_device(::open("/dev/null", O_RDONLY | O_CLOEXEC));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int error = posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, null_device.get(), 3);
  if (error == 0) error = add_close(&actions, 4);
  before_spawn();
  char shell[] = "/bin/sh";
  char dash_c[] = "-c";
  char script[] = "for fd in 3 40 41; do [ -e /proc/$$/fd/$fd ] && echo $fd; done; true";
  char* argv[] = {shell, dash_c, script, nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  if (error == 0) error = posix_spawn(&pid, shell, &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return "spawn failed: " + std::to_string(error);
  write_end.reset();

  std::string out;
  char buffer[256];
  ssize_t got;
  while ((got = ::read(read_end.get(), buffer, sizeof buffer)) > 0) out.append(buffer, got);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

struct Method {
  const char* name;
  AddClose add_close;
};

const Method kMethods[] = {
    {"chosen at run time", add_close_from},
    {"listed (glibc before 2.34)", add_close_listed},
};

TEST(SpawnClose, EveryMethodClosesInheritableDescriptorsFromTheFirstOn) {
  UniqueFd fd40 = open_at(40);
  UniqueFd fd41 = open_at(41);
  ASSERT_TRUE(fd40.valid() && fd41.valid());
  // Without any close action the shell would see both.
  EXPECT_EQ(inherited([](posix_spawn_file_actions_t*, int) { return 0; }), "3\n40\n41\n");
  for (const Method& method : kMethods) {
    EXPECT_EQ(inherited(method.add_close), "3\n") << method.name;
  }
  // The parent's own descriptors stay open and inheritable.
  EXPECT_EQ(::fcntl(40, F_GETFD), 0);
  EXPECT_EQ(::fcntl(41, F_GETFD), 0);
}

TEST(SpawnClose, ListedDescriptorClosedBeforeTheSpawnIsNoFailure) {
  // As when another thread closes one between the listing and the spawn.
  UniqueFd fd40 = open_at(40);
  UniqueFd fd41 = open_at(41);
  ASSERT_TRUE(fd40.valid() && fd41.valid());
  EXPECT_EQ(inherited(add_close_listed, [&] { fd41.reset(); }), "3\n");
}

TEST(SpawnClose, NativeCallIsUsedWhereTheCLibraryHasIt) {
  // glibc 2.34 brought posix_spawn_file_actions_addclosefrom_np; the glibc
  // that counts is the one running, not the one built against.
  int major = 0;
  int minor = 0;
  ASSERT_EQ(std::sscanf(gnu_get_libc_version(), "%d.%d", &major, &minor), 2);
  bool expected = major > 2 || (major == 2 && minor >= 34);
  EXPECT_EQ(has_native_close_from(), expected) << "glibc " << gnu_get_libc_version();
}

}  // namespace
}  // namespace common
