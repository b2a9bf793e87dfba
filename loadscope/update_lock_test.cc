/*
 * Tests for UpdateLock, which takes a lock on the directory that holds the file it is given. Each
 * test opens that directory a second time and tries a non-blocking exclusive flock on it, to see
 * whether the update holds the lock. The tests cover holding the lock for the object's lifetime,
 * going on without it (with a logged message) when it is held elsewhere, taking it once it is
 * released within the wait, and a directory that does not exist. Standard error is captured around
 * each construction to check what gets logged.
 */
#include "loadscope/update_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <thread>

#include "common/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace loadscope {
namespace {

using namespace std::chrono_literals;

// A lock of the directory through a description of its own, as another
// process (or another user) would hold it.
class UpdateLockTest : public testing::Test {
 protected:
  // A fresh open() gives a new open file description, and flock locks belong to descriptions, so
  // this one contends with the update's lock as an unrelated process would.
  common::UniqueFd open_directory() const {
    return common::UniqueFd(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  bool lock_elsewhere(const common::UniqueFd& fd) const {
    // LOCK_NB makes a held lock fail at once instead of blocking the test.
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
  }
  // The file is never created: only its directory, dir_, is locked.
  std::string file() const { return dir_ / "DASHBOARD_CPU_MAP"; }

  test_support::TempDir dir_;
};

TEST_F(UpdateLockTest, HoldsTheDirectoryLockForItsLife) {
  common::UniqueFd other = open_directory();
  {
    testing::internal::CaptureStderr();
    UpdateLock lock(file(), 60s);
    // Taking a free lock logs nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(lock.held());
    EXPECT_FALSE(lock_elsewhere(other)) << "taken by the update";
  }
  // Once the object is destroyed, the other description gets the lock.
  EXPECT_TRUE(lock_elsewhere(other)) << "released with the object";
}

TEST_F(UpdateLockTest, GoesOnWithoutTheLockWhenItIsHeldElsewhere) {
  common::UniqueFd other = open_directory();
  // The lock stays held through `other` for the whole test, so every construction below must give
  // up.
  ASSERT_TRUE(lock_elsewhere(other));
  // With 0ms the lock is refused at once; with 30ms it is refused once the wait runs out.
  for (std::chrono::milliseconds wait : {0ms, 30ms}) {
    testing::internal::CaptureStderr();
    UpdateLock lock(file(), wait);
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(lock.held());
    // The leading space and the line feed make the message match a whole logged line after its
    // prefix, not just a fragment of one.
    EXPECT_NE(logged.find(" " + unlocked_update_message(file(), wait) + "\n"), std::string::npos)
        << logged;
  }
  // The message names the directory with its trailing slash and gives the wait in the 2s form.
  EXPECT_EQ(unlocked_update_message("/etc/orvanesuite/DASHBOARD_CPU_MAP", 2s),
            "Updating /etc/orvanesuite/DASHBOARD_CPU_MAP without the update lock: another "
            "process has held /etc/orvanesuite/ locked for 2s");
}

TEST_F(UpdateLockTest, TakesTheLockOnceItIsReleasedWithinTheWait) {
  common::UniqueFd other = open_directory();
  ASSERT_TRUE(lock_elsewhere(other));
  // Released soon, long before the wait is over, whenever the thread runs.
  std::thread release([&] {
    // 20ms against a 600s wait lets the release land during the wait, however late the thread is
    // scheduled.
    std::this_thread::sleep_for(20ms);
    ::flock(other.get(), LOCK_UN);
  });
  testing::internal::CaptureStderr();
  UpdateLock lock(file(), 600s);
  std::string logged = testing::internal::GetCapturedStderr();
  // The thread uses `other` by reference, so it is joined before `other` can go out of scope.
  release.join();
  EXPECT_TRUE(lock.held());
  // A lock taken after a wait logs nothing either.
  EXPECT_EQ(logged, "");
}

TEST_F(UpdateLockTest, AMissingDirectoryIsNoLockAndNoMessage) {
  testing::internal::CaptureStderr();
  // With no directory to lock, the update goes on unlocked and silently, even with a zero wait.
  UpdateLock lock(dir_ / "missing/DASHBOARD_CPU_MAP", 0ms);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(lock.held());
}

}  // namespace
}  // namespace loadscope
