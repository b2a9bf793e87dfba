#include "loadscope/history/update_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <atomic>
#include <optional>
#include <thread>

#include "common/unique_fd.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace loadscope {
namespace {

using namespace std::chrono_literals;
using test_support::capture_output;

// A lock of the directory through a description of its own, as another
// process (or another user) would hold it.
class UpdateLockTest : public testing::Test {
 protected:
  common::UniqueFd open_directory(const std::string& path) const {
    return common::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  common::UniqueFd open_directory() const { return open_directory(dir_.path()); }
  bool lock_elsewhere(const common::UniqueFd& fd) const {
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
  }
  std::string file() const { return dir_ / "DASHBOARD_CPU_MAP"; }

  test_support::TempDir dir_;
  // The directory as a sample holds it open for its updates.
  common::UniqueFd data_directory_ = open_directory();
};

TEST_F(UpdateLockTest, HoldsTheDirectoryLockForItsLife) {
  common::UniqueFd other = open_directory();
  {
    std::optional<UpdateLock> lock;
    EXPECT_EQ(capture_output([&] { lock.emplace(data_directory_.get(), file(), 60s); }).err, "");
    EXPECT_TRUE(lock->held());
    EXPECT_FALSE(lock_elsewhere(other)) << "taken by the update";
  }
  EXPECT_TRUE(lock_elsewhere(other)) << "released with the object";
}

// Whether `logged` holds the unlocked-update line for a wait of `from` to `to`.
bool logs_a_wait_between(const std::string& logged, const std::string& file,
                         std::chrono::milliseconds from, std::chrono::milliseconds to) {
  for (std::chrono::milliseconds waited = from; waited <= to; ++waited) {
    if (logged.find(" " + unlocked_update_message(file, waited) + "\n") != std::string::npos)
      return true;
  }
  return false;
}

TEST_F(UpdateLockTest, GoesOnWithoutTheLockWhenItIsHeldElsewhere) {
  common::UniqueFd other = open_directory();
  ASSERT_TRUE(lock_elsewhere(other));
  for (std::chrono::milliseconds wait : {0ms, 30ms}) {
    auto start = std::chrono::steady_clock::now();
    std::optional<UpdateLock> lock;
    std::string logged =
        capture_output([&] { lock.emplace(data_directory_.get(), file(), wait); }).err;
    auto took =
        std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_FALSE(lock->held());
    // The line says how long the update really waited.
    EXPECT_TRUE(logs_a_wait_between(logged, file(), wait, took)) << logged;
  }
  EXPECT_EQ(unlocked_update_message("/etc/orvanesuite/DASHBOARD_CPU_MAP", 2s),
            "Updating /etc/orvanesuite/DASHBOARD_CPU_MAP without the update lock: another "
            "process has held /etc/orvanesuite/ locked for 2s");
}

// A holder that keeps replacing the file (as an update at work would, and
// as the directory's owner can feign) stretches the wait by half at most.
TEST_F(UpdateLockTest, AFileChangingUnderTheLockStretchesTheWaitByHalfAtMost) {
  common::UniqueFd other = open_directory();
  ASSERT_TRUE(lock_elsewhere(other));
  std::atomic<bool> done{false};
  std::thread replacer([&] {
    for (long round = 0; !done; ++round) {
      test_support::write_file(dir_ / "fresh", std::to_string(round));
      ::rename((dir_ / "fresh").c_str(), file().c_str());
    }
  });
  constexpr std::chrono::milliseconds kWait = 200ms;
  auto start = std::chrono::steady_clock::now();
  std::optional<UpdateLock> lock;
  std::string logged =
      capture_output([&] { lock.emplace(data_directory_.get(), file(), kWait); }).err;
  auto took =
      std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  done = true;
  replacer.join();
  EXPECT_FALSE(lock->held());
  EXPECT_TRUE(logs_a_wait_between(logged, file(), kWait, took)) << logged;
  // The wait ended at its hard bound, not at fifteen times the wait as it once did.
  EXPECT_FALSE(logs_a_wait_between(logged, file(), kWait * 15, kWait * 15 + 60s)) << logged;
}

TEST_F(UpdateLockTest, TakesTheLockOnceItIsReleasedWithinTheWait) {
  common::UniqueFd other = open_directory();
  ASSERT_TRUE(lock_elsewhere(other));
  // Released soon, long before the wait is over, whenever the thread runs.
  std::thread release([&] {
    std::this_thread::sleep_for(20ms);
    ::flock(other.get(), LOCK_UN);
  });
  std::optional<UpdateLock> lock;
  std::string logged =
      capture_output([&] { lock.emplace(data_directory_.get(), file(), 600s); }).err;
  release.join();
  EXPECT_TRUE(lock->held());
  EXPECT_EQ(logged, "");
}

TEST_F(UpdateLockTest, AMissingDirectoryIsNoLockAndNoMessage) {
  common::UniqueFd missing = open_directory(dir_ / "missing");
  std::optional<UpdateLock> lock;
  EXPECT_EQ(capture_output([&] {
              lock.emplace(missing.get(), dir_ / "missing/DASHBOARD_CPU_MAP", 0ms);
            }).err,
            "");
  EXPECT_FALSE(lock->held());
}

}  // namespace
}  // namespace loadscope
