// runlift under conditions a caller or the machine imposes: a loose umask
// passed on by the caller, and a file system that the download or the
// extraction fills up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "tests/e2e/runlift_fixture.h"

namespace e2e {
namespace {

using test_support::RunResult;

using namespace std::chrono_literals;

std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

using RunliftUmaskTest = RunliftTest;

// Under umask 000 the scratch data must still be closed to other users:
// a file planted in /tmp/php/ before the copy would be installed as root.
TEST_F(RunliftUmaskTest, ALooseUmaskLeavesNoWayIntoTheScratchData) {
  RunliftSetup setup;
  setup.umask = 0;
  // Ends after the copy with the scratch data in place, as it is during the run.
  setup.stub_failure = "php /usr/share/orvanesuite/exec.pam.php#1";
  RunliftRun run = run_runlift(setup);
  ASSERT_EQ(run.result.exit_status, 1) << run.result.describe();

  std::optional<struct stat> scratch = root.file_status(kExtractionDirectory);
  ASSERT_TRUE(scratch.has_value());
  EXPECT_EQ(scratch->st_mode & 07777, 0755u);
  std::optional<struct stat> archive = root.file_status(kArchive);
  ASSERT_TRUE(archive.has_value());
  EXPECT_EQ(archive->st_mode & 07777, 0644u);
  std::optional<struct stat> progress = root.file_status(kProgressFile);
  ASSERT_TRUE(progress.has_value());
  EXPECT_EQ(progress->st_mode & 07777, 0755u);
  RunResult writable = root.run(sh("find /tmp/php /tmp/7.40.tar.gz -perm /022"));
  EXPECT_EQ(writable.exit_status, 0) << writable.describe();
  EXPECT_EQ(writable.out, "") << "writable by group or others";

  // A plain user's plant cannot get in.
  RunResult plant =
      root.run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh",
                "-c", "echo planted > /tmp/php/usr/bin/ln || echo planted > /tmp/php/ln"});
  EXPECT_NE(plant.exit_status, 0) << plant.describe();
  EXPECT_FALSE(root.file_status("/tmp/php/usr/bin/ln").has_value());
  EXPECT_FALSE(root.file_status("/tmp/php/ln").has_value());
}

std::string random_bytes(size_t size) {
  std::mt19937 generator(19);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// A small file system holding both /tmp and the progress directory, which
// the run fills: the failure record must still land.
struct FullDisk {
  const char* name;
  std::string member;   // added to the archive
  std::string content;  // its bytes
  int exit_status;
  std::string record;  // the final progress text
  // Whether the file system is still full after the run; a failed download
  // removes its partial archive, which gives the space back.
  bool full_afterwards;
};
void PrintTo(const FullDisk& row, std::ostream* out) { *out << row.name; }

class RunliftFullDiskTest : public RunliftTest, public testing::WithParamInterface<FullDisk> {
 protected:
  void SetUp() override {
    RunliftTest::SetUp();
    if (IsSkipped()) return;
    // Mounted inside the root's mount namespace: the run sees it.
    RunResult mounted = root.run(
        sh("mkdir -p /mnt/small && mount -t tmpfs -o size=4m runlift-full-disk /mnt/small && "
           "mkdir /mnt/small/web /mnt/small/tmp && chmod 1777 /mnt/small/tmp && "
           "mount --bind /mnt/small/web /usr/share/orvanesuite/ressources/logs/web && "
           "mount --bind /mnt/small/tmp /tmp"));
    ASSERT_EQ(mounted.exit_status, 0) << mounted.describe();
  }
};

TEST_P(RunliftFullDiskTest, TheFailureRecordLands) {
  const FullDisk& row = GetParam();
  RunliftSetup setup;
  setup.archive[row.member] = {row.content};
  RunliftRun run = run_runlift(setup);

  EXPECT_EQ(run.result.exit_status, row.exit_status) << run.result.describe();
  EXPECT_EQ(run.progress, progress_record(110, row.record));
  if (row.full_afterwards) {
    RunResult free_space = root.run({"/usr/bin/stat", "-f", "-c", "%a", "/tmp"});
    EXPECT_EQ(free_space.out, "0\n") << "the file system was full";
  } else {
    EXPECT_FALSE(root.file_status(kArchive).has_value()) << "the partial archive is gone";
  }
  EXPECT_EQ(run.calls, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Stage, RunliftFullDiskTest,
    testing::Values(
        // Incompressible: the archive itself does not fit.
        FullDisk{"Download", "usr/share/noise.bin", random_bytes(6 << 20), 2,
                 "write /tmp//7.40.tar.gz: No space left on device", false},
        // A small archive that unpacks to more than the file system holds.
        FullDisk{"Extraction", "usr/share/zeros.bin", std::string(8 << 20, '\0'), 1,
                 "Error tar -xf /tmp/7.40.tar.gz -C /tmp/php/", true}),
    [](const testing::TestParamInfo<FullDisk>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace e2e
