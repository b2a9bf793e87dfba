// A full disk under the dashboard: a small tmpfs mounted over
// /etc/orvanesuite/ inside the root and filled up. Samples taken meanwhile
// fail to write and leave every old file whole; the daemon keeps running, and
// once space returns the next samples land with their keys right after the
// old ones.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "loadscope/paths.h"
#include "tests/support/fault_support.h"

namespace fault {
namespace {

using namespace test_support;

using namespace std::chrono_literals;

// Histories of about 240 kB each, on a file system of 1 MB.
constexpr long kHistoryEntries = 10000;
constexpr const char* kFileSystemSize = "1m";
constexpr const char* kFiller = "filler";

std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

class FaultFullDisk : public test_support::ThrowawayRootTest {
 protected:
  void SetUp() override {
    test_support::ThrowawayRootTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(root.make_directory(loadscope::kDataDirectory));
    // Mounted inside the root's mount namespace: every later run and every
    // preparation of this root sees it.
    test_support::RunResult mounted =
        root.run(sh(std::string("mount -t tmpfs -o size=") + kFileSystemSize +
                    ",mode=0755 orvane-full-disk " + loadscope::kDataDirectory));
    ASSERT_EQ(mounted.exit_status, 0) << mounted.describe();
    test_support::RunResult type =
        root.run({"/usr/bin/stat", "-f", "-c", "%T", loadscope::kDataDirectory});
    ASSERT_EQ(type.out, "tmpfs\n") << type.describe();
    ASSERT_TRUE(prepare_dashboard(root, kHistoryEntries));
    entries_ = kHistoryEntries;
  }

  // Fills the file system, then frees `free_bytes` of it again.
  void fill_leaving(long free_bytes) {
    std::string filler = dashboard_path(kFiller);
    test_support::RunResult filled =
        root.run(sh("dd if=/dev/zero of=" + filler + " bs=4096 2>/dev/null; truncate -s -" +
                    std::to_string(free_bytes) + " " + filler));
    ASSERT_EQ(filled.exit_status, 0) << filled.describe();
  }
  void free_space() { ASSERT_TRUE(root.remove(dashboard_path(kFiller))); }

  // The dashboard's four files as they are now.
  std::map<std::string, std::string> dashboard() {
    std::map<std::string, std::string> files;
    for (const char* name : {loadscope::kCpuHistoryFile, loadscope::kMemoryHistoryFile,
                             loadscope::kCpuCurrentFile, loadscope::kMemoryCurrentFile}) {
      files[name] = root.read_file(dashboard_path(name)).value_or("(missing)");
    }
    return files;
  }

  // Checks both histories with PHP: whole, with `grown` more entries than at
  // the last check. Returns false when something was lost.
  bool expect_histories(long grown, const std::string& when) {
    DashboardVerdict verdict = checker_.check(root, {kFiller});
    EXPECT_EQ(verdict.cpu.problem, "") << when;
    EXPECT_EQ(verdict.memory.problem, "") << when;
    EXPECT_EQ(verdict.current_problem, "") << when;
    EXPECT_TRUE(verdict.strays.empty() && verdict.temporaries.empty())
        << when << ": " << testing::PrintToString(verdict.strays)
        << testing::PrintToString(verdict.temporaries);
    bool kept =
        verdict.cpu.entries == entries_ + grown && verdict.memory.entries == entries_ + grown;
    EXPECT_TRUE(kept) << when << ": " << entries_ << " + " << grown << " entries expected, "
                      << verdict.cpu.entries << "/" << verdict.memory.entries << " found";
    entries_ += grown;
    return kept && verdict.cpu.problem.empty() && verdict.memory.problem.empty();
  }

  test_support::RunResult sample() {
    return root.run({test_support::built_program("loadscope"), "-run"}, {.timeout = kSampleLimit});
  }

  long entries_ = 0;
  DashboardChecker checker_;
};

TEST_F(FaultFullDisk, SamplesOnAFullDiskKeepTheOldFilesWhole) {
  const int rounds = iterations(1, 10);
  // No room at all; room for the current values only; room for half a history.
  const long free_cases[] = {0, 16 * 1024, 120 * 1024};
  long tried = 0;
  long lost = 0;
  for (int round = 0; round < rounds && !HasFatalFailure(); ++round) {
    for (long free_bytes : free_cases) {
      fill_leaving(free_bytes);
      std::map<std::string, std::string> before = dashboard();
      test_support::RunResult result = sample();
      ++tried;
      std::string when = std::to_string(free_bytes) + " bytes free";
      EXPECT_EQ(result.exit_status, 0) << when << ": " << result.describe();
      EXPECT_EQ(count_of(result.err, "CPU: "), 1) << when << ": the sample is still logged";
      std::map<std::string, std::string> after = dashboard();
      for (const char* history : {loadscope::kCpuHistoryFile, loadscope::kMemoryHistoryFile}) {
        EXPECT_EQ(after[history], before[history]) << when << ": " << history << " changed";
      }
      if (free_bytes == 0) {
        EXPECT_EQ(after, before) << when;
      }
      if (!expect_histories(0, when)) ++lost;

      free_space();
      ASSERT_EQ(sample().exit_status, 0);
      if (!expect_histories(1, when + ", then freed")) ++lost;
    }
  }
  record_summary("loadscope -run on a full disk (0, 16 kB, 120 kB free), then freed", tried, lost,
                 "histories byte-identical while full, next sample continues the keys");
  EXPECT_EQ(lost, 0);
}

TEST_F(FaultFullDisk, DaemonKeepsRunningAndRecoversWhenSpaceReturns) {
  const int rounds = iterations(1, 3);
  fill_leaving(0);
  std::map<std::string, std::string> before = dashboard();
  test_support::RunResult starter = root.run({test_support::built_program("loadscope")});
  ASSERT_EQ(starter.exit_status, 0) << starter.describe();
  auto logged_samples = [&] {
    return count_of(root.read_file(loadscope::kLogFile).value_or(""), "CPU: ");
  };

  std::vector<pid_t> running = root.processes();
  ASSERT_EQ(running.size(), 1u);
  const pid_t daemon = running[0];
  // The disk is filled and freed while the daemon is stopped between two
  // samples, and looked at there, once its samples have written (or failed
  // to write) all their files.
  auto next_pause = [&](long samples) {
    return wait_until([&] { return logged_samples() > samples; }, kSampleLimit) &&
           stop_daemon_in_pause(root, daemon, kSampleLimit);
  };

  long lost = 0;
  long samples = 0;
  for (int round = 0; round < rounds && !HasFatalFailure(); ++round) {
    // Samples on the full disk: nothing written, the daemon goes on.
    ASSERT_TRUE(next_pause(samples)) << root.read_file(loadscope::kLogFile).value_or("");
    samples = logged_samples();
    EXPECT_EQ(root.processes().size(), 1u) << "the daemon keeps running";
    EXPECT_EQ(dashboard(), before);
    if (!expect_histories(0, "daemon on a full disk")) ++lost;

    // Space returns: its next samples land.
    free_space();
    resume_daemon(daemon);
    ASSERT_TRUE(next_pause(samples)) << root.read_file(loadscope::kLogFile).value_or("");
    long landed = logged_samples() - samples;
    samples += landed;
    EXPECT_EQ(root.processes().size(), 1u);
    if (!expect_histories(landed, "daemon after space returned")) ++lost;
    fill_leaving(0);
    before = dashboard();
    resume_daemon(daemon);
  }
  EXPECT_TRUE(root.kill_processes());
  record_summary("daemon on a full disk, then freed", samples, lost,
                 std::to_string(rounds) + " full/free rounds, daemon alive throughout");
  EXPECT_EQ(lost, 0);
}

}  // namespace
}  // namespace fault
