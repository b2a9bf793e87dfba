// Another user holding the data directory's lock, as any local user can
// (`flock /etc/orvanesuite sleep ...` as nobody): `loadscope -run` and the
// daemon wait for it only a bounded while, then take their sample without
// it, say so in their log, and every sample reaches both histories. Once the
// lock is free again, samples take it as before and log nothing of it.
#include <gtest/gtest.h>

#include <chrono>

#include "loadscope/paths.h"
#include "loadscope/history/update_lock.h"
#include "tests/support/fault_support.h"

namespace fault {
namespace {

using namespace test_support;

using namespace std::chrono_literals;

constexpr long kHistoryEntries = 10;
constexpr const char* kHeld = "held\n";

class FaultForeignLock : public test_support::ThrowawayRootTest {
 protected:
  void SetUp() override {
    test_support::ThrowawayRootTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(prepare_dashboard(root, kHistoryEntries));
  }

  // nobody, without groups, holding the directory's lock far longer than
  // any test runs; killed (with its process group) when the handle goes.
  test_support::RootProcess hold_lock_as_nobody() {
    test_support::RootProcess holder =
        root.start({"/usr/bin/setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups",
                    "/usr/bin/flock", loadscope::kDataDirectory, "/bin/sh", "-c",
                    "echo held; exec sleep 600"});
    EXPECT_TRUE(wait_until([&] { return holder.out() == kHeld || !holder.running(); }, 60s));
    EXPECT_EQ(holder.out(), kHeld) << holder.err();
    return holder;
  }

  // The log line of each history updated without the lock, up to the time
  // it says the update waited (at least the wait, and as long as it really took).
  static std::vector<std::string> unlocked_messages() {
    std::vector<std::string> messages;
    for (const char* history : {loadscope::kCpuHistoryFile, loadscope::kMemoryHistoryFile}) {
      std::string message = loadscope::unlocked_update_message(
          std::string(loadscope::kDataDirectory) + history, std::chrono::milliseconds(0));
      messages.push_back(message.substr(0, message.size() - std::string("0s").size()));
    }
    return messages;
  }

  void expect_entries(long entries) {
    DashboardVerdict verdict = checker_.check(root);
    EXPECT_EQ(verdict.cpu.problem, "");
    EXPECT_EQ(verdict.memory.problem, "");
    EXPECT_EQ(verdict.cpu.entries, entries);
    EXPECT_EQ(verdict.memory.entries, entries);
    EXPECT_TRUE(verdict.temporaries.empty()) << testing::PrintToString(verdict.temporaries);
  }

  DashboardChecker checker_;
};

TEST_F(FaultForeignLock, SingleSampleGoesOnWhileNobodyHoldsTheLock) {
  test_support::RootProcess holder = hold_lock_as_nobody();
  ASSERT_EQ(holder.out(), kHeld);
  // The lock is really taken: root cannot have it either.
  test_support::RunResult probe =
      root.run({"/usr/bin/flock", "-n", loadscope::kDataDirectory, "true"});
  ASSERT_EQ(probe.exit_status, 1) << probe.describe();

  // Without a bound, this would wait for the holder's ten minutes (and be
  // killed by the time limit below, which only guards the test run).
  test_support::RunResult sample =
      root.run({test_support::built_program("loadscope"), "-run"}, {.timeout = 300s});
  ASSERT_EQ(sample.exit_status, 0) << sample.describe();
  for (const std::string& message : unlocked_messages()) {
    EXPECT_EQ(count_of(sample.err, " " + message), 1) << sample.err;
  }
  EXPECT_EQ(count_of(sample.err, "CPU: "), 1) << sample.err;
  expect_entries(kHistoryEntries + 1);
  EXPECT_TRUE(holder.running()) << "the holder kept the lock throughout";

  holder.kill();
  holder.wait();
  test_support::RunResult free =
      root.run({test_support::built_program("loadscope"), "-run"}, {.timeout = 300s});
  ASSERT_EQ(free.exit_status, 0) << free.describe();
  EXPECT_EQ(count_of(free.err, "update lock"), 0) << free.err;
  expect_entries(kHistoryEntries + 2);
}

TEST_F(FaultForeignLock, DaemonSamplesWhileNobodyHoldsTheLock) {
  test_support::RootProcess holder = hold_lock_as_nobody();
  ASSERT_EQ(holder.out(), kHeld);
  test_support::RunResult starter = root.run({test_support::built_program("loadscope")});
  ASSERT_EQ(starter.exit_status, 0) << starter.describe();

  auto log = [&] { return root.read_file(loadscope::kLogFile).value_or(""); };
  // Its first sample ends with the CPU line, after both histories.
  ASSERT_TRUE(wait_until([&] { return count_of(log(), "CPU: ") >= 1; }, 300s)) << log();
  EXPECT_TRUE(holder.running()) << "the holder kept the lock throughout";
  ASSERT_TRUE(root.kill_processes());  // the holder included
  std::string text = log();
  for (const std::string& message : unlocked_messages()) {
    EXPECT_GE(count_of(text, " " + message), 1) << text;
  }
  long samples = count_of(text, "CPU: ");
  // Killed in a pause or in a later sample, whose entries may or may not
  // have been written.
  DashboardVerdict verdict = checker_.check(root);
  EXPECT_EQ(verdict.cpu.problem, "");
  EXPECT_EQ(verdict.memory.problem, "");
  EXPECT_GE(verdict.cpu.entries, kHistoryEntries + samples);
  EXPECT_GE(verdict.memory.entries, kHistoryEntries + samples);
  EXPECT_LE(verdict.cpu.entries, kHistoryEntries + samples + 1);
  EXPECT_LE(verdict.memory.entries, kHistoryEntries + samples + 1);
}

}  // namespace
}  // namespace fault
