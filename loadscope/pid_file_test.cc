#include "loadscope/pid_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace loadscope {
namespace {

using test_support::read_file;
using test_support::TempDir;

TEST(PidFile, CreatesLocksAndWritesThePidWithNothingAfterIt) {
  TempDir dir;
  test_support::write_file(dir / "x.pid", "1234567890");  // a longer stale id
  mode_t old_mask = ::umask(022);
  PidFileLock lock = lock_pid_file(dir / "x.pid", 0644);
  ::umask(old_mask);
  ASSERT_TRUE(lock.fd.valid()) << lock.failure;
  EXPECT_EQ(read_file(dir / "x.pid"), "1234567890");  // not truncated by the open
  EXPECT_EQ(write_pid(lock.fd.get(), 42, dir / "x.pid"), "");
  EXPECT_EQ(read_file(dir / "x.pid"), "42");
  EXPECT_NE(::fcntl(lock.fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  lock.fd.reset();

  PidFileLock fresh = lock_pid_file(dir / "new.pid", 0644);
  ASSERT_TRUE(fresh.fd.valid());
  EXPECT_EQ(test_support::file_mode(dir / "new.pid"), 0644);
  fresh.fd.reset();
}

TEST(PidFile, ALockHeldElsewhereFailsWithTheDaemonText) {
  TempDir dir;
  PidFileLock first = lock_pid_file(dir / "x.pid", 0644);
  ASSERT_TRUE(first.fd.valid());
  PidFileLock second = lock_pid_file(dir / "x.pid", 0644);
  EXPECT_FALSE(second.fd.valid());
  EXPECT_TRUE(second.held_elsewhere);
  EXPECT_EQ(second.failure, "daemon: Resource temporarily unavailable");
  first.fd.reset();
}

// The pid file is locked where it stands: a link at its name is not followed
// (its target is neither opened nor written), and a FIFO is not waited on.
TEST(PidFile, ALinkOrFifoAtThePathFailsTheLock) {
  TempDir dir;
  test_support::write_file(dir / "shadow", "root:*:19000:0:99999:7:::\n");
  ASSERT_EQ(::symlink((dir / "shadow").c_str(), (dir / "link.pid").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.pid").c_str(), 0644), 0);
  PidFileLock link = lock_pid_file(dir / "link.pid", 0644);
  EXPECT_FALSE(link.fd.valid());
  EXPECT_FALSE(link.held_elsewhere);
  EXPECT_EQ(link.failure, "open " + dir / "link.pid" + ": a symbolic link, not followed");
  PidFileLock fifo = lock_pid_file(dir / "fifo.pid", 0644);
  EXPECT_FALSE(fifo.fd.valid());
  EXPECT_EQ(fifo.failure, "open " + dir / "fifo.pid" + ": not a regular file");
  EXPECT_EQ(read_file(dir / "shadow"), "root:*:19000:0:99999:7:::\n");
}

TEST(PidFile, OtherFailuresNameThePath) {
  TempDir dir;
  PidFileLock lock = lock_pid_file(dir / "absent/x.pid", 0644);
  EXPECT_FALSE(lock.fd.valid());
  EXPECT_FALSE(lock.held_elsewhere);
  EXPECT_EQ(lock.failure, "open " + dir / "absent/x.pid" + ": No such file or directory");
}

TEST(PidFile, ADeletedOrReplacedFileNoLongerCountsAsTheSame) {
  TempDir dir;
  PidFileLock lock = lock_pid_file(dir / "x.pid", 0644);
  ASSERT_TRUE(lock.fd.valid());
  EXPECT_TRUE(names_same_file(lock.fd.get(), dir / "x.pid"));
  ::unlink((dir / "x.pid").c_str());
  EXPECT_FALSE(names_same_file(lock.fd.get(), dir / "x.pid"));
  // A new daemon now creates and locks a new file under the name, although
  // the old one is still locked.
  PidFileLock next = lock_pid_file(dir / "x.pid", 0644);
  EXPECT_TRUE(next.fd.valid()) << next.failure;
  next.fd.reset();
  lock.fd.reset();
}

}  // namespace
}  // namespace loadscope
