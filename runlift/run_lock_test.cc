#include "runlift/run_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace runlift {
namespace {

using test_support::TempDir;

// Starts `program` with `argument` in a session of its own, as the runner
// starts commands, and returns once it runs `program` (its end of a
// close-on-exec pipe closes); with `lock_path`, it first takes an exclusive
// lock on that file.
pid_t start_in_own_session(const char* program, const char* argument,
                           const std::string& lock_path = "") {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    if (!lock_path.empty()) {
      int fd = ::open(lock_path.c_str(), O_RDWR);  // kept across exec
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    }
    ::execl(program, program, argument, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ends[1]);
  char byte;
  while (::read(ends[0], &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(ends[0]);
  return pid;
}

void end(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

class RunLockTest : public testing::Test {
 protected:
  RunLockTest() : path_(dir_ / "runlift.lock") {
    lock_ = take_run_lock(path_);
    EXPECT_TRUE(lock_.error.empty()) << lock_.error;
  }
  TempDir dir_;
  std::string path_;
  RunLock lock_;
};

// The command recorded for a run that was killed is named while a process
// of its group lives, and no longer once the group has ended.
TEST_F(RunLockTest, ACommandLeftRunningIsNamedUntilItsGroupEnds) {
  pid_t command = start_in_own_session("/bin/sleep", "1000");
  ASSERT_GT(command, 0);
  note_running_command(lock_.fd.get(), command);
  EXPECT_EQ(command_still_running(lock_.fd.get()),
            "process group " + std::to_string(command) + " (/bin/sleep 1000)");
  end(command);
  EXPECT_EQ(command_still_running(lock_.fd.get()), "");

  // Emptied, the record names nothing.
  pid_t again = start_in_own_session("/bin/sleep", "1000");
  note_running_command(lock_.fd.get(), again);
  clear_running_command(lock_.fd.get());
  EXPECT_EQ(command_still_running(lock_.fd.get()), "");
  end(again);
}

// A record whose leader's number now belongs to a process that started at
// another time, or that is not a record at all, names nothing.
TEST_F(RunLockTest, ARecordOfAnotherProcessOrGarbageNamesNothing) {
  pid_t other = start_in_own_session("/bin/sleep", "1000");
  for (const std::string& record :
       {std::to_string(other) + " 1\n", std::string("not a record\n"), std::string("-1 5\n")}) {
    ASSERT_EQ(::ftruncate(lock_.fd.get(), 0), 0);
    ASSERT_EQ(::pwrite(lock_.fd.get(), record.data(), record.size(), 0),
              static_cast<ssize_t>(record.size()));
    EXPECT_EQ(command_still_running(lock_.fd.get()), "") << record;
  }
  end(other);
}

// Who holds the lock is named from the kernel's list of locks, without
// taking it.
TEST_F(RunLockTest, TheHolderOfTheLockIsNamed) {
  lock_.fd.reset();
  pid_t holder = start_in_own_session("/bin/sleep", "1000", path_);
  RunLock refused = take_run_lock(path_);
  ASSERT_TRUE(refused.busy) << refused.error;
  EXPECT_EQ(lock_holder(refused.fd.get()), "process " + std::to_string(holder) + " (sleep)");
  end(holder);
  EXPECT_EQ(lock_holder(refused.fd.get()), "");
  EXPECT_TRUE(take_run_lock(path_).error.empty());
}

}  // namespace
}  // namespace runlift
