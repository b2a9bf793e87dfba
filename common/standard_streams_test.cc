#include "common/standard_streams.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>

namespace common {
namespace {

bool is_null_device(int fd) {
  struct stat opened, null_device;
  return ::fstat(fd, &opened) == 0 && ::stat("/dev/null", &null_device) == 0 &&
         S_ISCHR(opened.st_mode) && opened.st_rdev == null_device.st_rdev;
}

// In a child: closes `closed`, makes the call, and exits 0 when exactly the
// closed descriptors now hold /dev/null and the others are untouched.
int exit_status_after_closing(std::initializer_list<int> closed) {
  pid_t child = ::fork();
  if (child == 0) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) ::_exit(10);
    // Known, non-null files on 0 to 2 first.
    for (int fd = 0; fd <= 2; ++fd) {
      if (::dup2(pipe_ends[fd == 0 ? 0 : 1], fd) < 0) ::_exit(11);
    }
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    for (int fd : closed) ::close(fd);
    if (!open_closed_standard_descriptors()) ::_exit(12);
    for (int fd = 0; fd <= 2; ++fd) {
      bool was_closed = false;
      for (int c : closed) was_closed = was_closed || c == fd;
      if (is_null_device(fd) != was_closed) ::_exit(20 + fd);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OpenClosedStandardDescriptors, FillsExactlyTheClosedOnes) {
  const std::initializer_list<int> cases[] = {{}, {0}, {1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}};
  for (const auto& closed : cases) {
    std::string shown;
    for (int fd : closed) shown += std::to_string(fd) + " ";
    EXPECT_EQ(exit_status_after_closing(closed), 0) << "closed: " << shown;
  }
}

}  // namespace
}  // namespace common
