/*
 * Tests lock_exclusive against a second open file description of the same file, which plays the
 * part of another process. The fixture opens the file twice; each test holds or frees the lock
 * through one description and probes the other with a nonblocking flock. The waits covered are
 * none, bounded and unbounded, with the lock free, held elsewhere or released by a thread during
 * the wait, plus a bad descriptor and the signal state of the process.
 */
#include "common/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "common/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace common {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts SIGALRM deliveries; volatile sig_atomic_t lets the handler write it.
volatile sig_atomic_t alarms_seen = 0;
void count_alarm(int) { alarms_seen = alarms_seen + 1; }

// Two descriptions of one file: the lock's and another holder's (as another
// process would have it).
class FileLockTest : public testing::Test {
 protected:
  UniqueFd open_file() const {
    return UniqueFd(::open((dir_ / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  }
  // True when `other` can take an exclusive lock without waiting; it gives that lock back at once,
  // so the lock state is unchanged.
  static bool free_for(const UniqueFd& other) {
    if (::flock(other.get(), LOCK_EX | LOCK_NB) != 0) return false;
    ::flock(other.get(), LOCK_UN);
    return true;
  }

  // Declared before the descriptors, so the directory exists when their initializers open "lock"
  // inside it.
  test_support::TempDir dir_;
  UniqueFd mine_ = open_file();
  UniqueFd other_ = open_file();
};

TEST_F(FileLockTest, TakesAFreeLockAndHoldsItUntilTheDescriptionCloses) {
  for (std::chrono::nanoseconds wait :
       {kNoLockWait, std::chrono::nanoseconds(30ms), kLockWaitUnbounded}) {
    UniqueFd mine = open_file();
    EXPECT_EQ(lock_exclusive(mine.get(), wait), 0);
    EXPECT_EQ(lock_exclusive(mine.get(), wait), 0) << "held already by this description";
    EXPECT_FALSE(free_for(other_));
    // Closing the only descriptor of the description releases the lock.
    mine.reset();
    EXPECT_TRUE(free_for(other_));
  }
}

TEST_F(FileLockTest, ALockHeldElsewhereIsRefusedWhenTheWaitEnds) {
  ASSERT_EQ(::flock(other_.get(), LOCK_EX | LOCK_NB), 0);
  for (std::chrono::milliseconds wait : {0ms, 30ms}) {
    Clock::time_point start = Clock::now();
    errno = 0;
    EXPECT_EQ(lock_exclusive(mine_.get(), wait), EWOULDBLOCK);
    EXPECT_EQ(errno, EWOULDBLOCK);
    // Even a refusal waits out its whole bound before returning.
    EXPECT_GE(Clock::now() - start, wait) << "waited the whole bound";
  }
  // A shared lock elsewhere excludes it too.
  ASSERT_EQ(::flock(other_.get(), LOCK_SH | LOCK_NB), 0);
  EXPECT_EQ(lock_exclusive(mine_.get()), EWOULDBLOCK);
}

TEST_F(FileLockTest, TakesTheLockOnceItIsReleasedWithinTheWait) {
  for (std::chrono::nanoseconds wait : {std::chrono::nanoseconds(600s), kLockWaitUnbounded}) {
    UniqueFd mine = open_file();
    ASSERT_EQ(::flock(other_.get(), LOCK_EX | LOCK_NB), 0);
    std::thread release([&] {
      std::this_thread::sleep_for(20ms);
      ::flock(other_.get(), LOCK_UN);
    });
    // Returns once the thread unlocks, about 20 ms in, well within the 600 s bound.
    EXPECT_EQ(lock_exclusive(mine.get(), wait), 0);
    release.join();
    EXPECT_FALSE(free_for(other_));
  }
}

TEST_F(FileLockTest, AFailureOfFlockIsItsError) {
  errno = 0;
  EXPECT_EQ(lock_exclusive(-1), EBADF);
  EXPECT_EQ(errno, EBADF);
  // EBADF is not EWOULDBLOCK, so the bounded wait returns it after the first attempt.
  EXPECT_EQ(lock_exclusive(-1, 30ms), EBADF) << "no wait for what can never be locked";
}

// The wait is a library call's own business: the process's handling of
// SIGALRM (or any signal) is what it was, and no signal is sent to it.
TEST_F(FileLockTest, AWaitLeavesTheProcessSignalStateAlone) {
  struct sigaction counting = {}, before = {}, after = {};
  counting.sa_handler = count_alarm;
  sigemptyset(&counting.sa_mask);
  ASSERT_EQ(::sigaction(SIGALRM, &counting, &before), 0);
  alarms_seen = 0;
  ASSERT_EQ(::flock(other_.get(), LOCK_EX | LOCK_NB), 0);
  // A refused 250 ms wait, long enough that a wait timed by SIGALRM would have raised the signal.
  EXPECT_EQ(lock_exclusive(mine_.get(), 250ms), EWOULDBLOCK);
  ASSERT_EQ(::sigaction(SIGALRM, &before, &after), 0);
  // Restoring hands back the disposition in place just before, which is still count_alarm, so the
  // wait did not change it.
  EXPECT_EQ(after.sa_handler, count_alarm);
  EXPECT_EQ(alarms_seen, 0);
  sigset_t pending;
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_FALSE(sigismember(&pending, SIGALRM));
}

}  // namespace
}  // namespace common
