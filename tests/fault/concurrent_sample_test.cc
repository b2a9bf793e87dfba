// The daemon and loops of `loadscope -run` sampling at the same time, all of
// them rewriting the same histories of 10^5 entries: every sample that was
// taken (one log line each) is in both histories, and no key is missing.
#include <gtest/gtest.h>

#include <chrono>

#include "loadscope/paths.h"
#include "tests/support/fault_support.h"

namespace fault {
namespace {

using namespace test_support;

using namespace std::chrono_literals;

constexpr long kHistoryEntries = 100000;
constexpr int kSampleLoops = 2;

class FaultConcurrentSamples : public test_support::ThrowawayRootTest {};

// A shell loop that takes samples one after the other for `seconds`, and
// on until it has taken two and the daemon has logged two: on a slow machine
// the loops still overlap the daemon's second sample.
std::vector<std::string> sample_loop(int seconds) {
  return {"/bin/sh", "-c",
          "end=$(($(date +%s) + " + std::to_string(seconds) +
              ")); taken=0; daemon=0; while [ $(date +%s) -lt $end ] || [ $taken -lt 2 ] || "
              "[ $daemon -lt 2 ]; do " +
              test_support::built_program("loadscope") +
              " -run >/dev/null || exit 1; taken=$((taken + 1)); daemon=$(grep -c 'CPU: ' " +
              loadscope::kLogFile + "); daemon=${daemon:-0}; done"};
}

TEST_F(FaultConcurrentSamples, DaemonBesideSampleLoopsLosesNoSample) {
  // The daemon samples once every ten seconds and a bit.
  const int seconds = stress_run() ? 35 : 13;
  ASSERT_TRUE(prepare_dashboard(root, kHistoryEntries));
  test_support::RunResult starter = root.run({test_support::built_program("loadscope")});
  ASSERT_EQ(starter.exit_status, 0) << starter.describe();

  std::vector<test_support::RootProcess> loops;
  for (int i = 0; i < kSampleLoops; ++i) loops.push_back(root.start(sample_loop(seconds)));
  long loop_samples = 0;
  for (test_support::RootProcess& loop : loops) {
    test_support::RunResult result = loop.wait(std::chrono::seconds(seconds) + kSampleLimit);
    EXPECT_EQ(result.exit_status, 0) << result.describe();
    loop_samples += count_of(result.err, "CPU: ");
  }

  // Killed in a pause, after its last sample's log line and files: a
  // daemon killed inside a sample could have written a history without
  // logging it, or left a temporary file.
  auto log = [&] { return root.read_file(loadscope::kLogFile).value_or(""); };
  auto in_pause = [&] {
    std::string text = log();
    return count_of(text, "CPU: ") > 0 && count_of(text, "Running...") == count_of(text, "CPU: ");
  };
  std::vector<pid_t> left = root.processes();
  ASSERT_EQ(left.size(), 1u) << "the daemon alone is left";
  ASSERT_TRUE(stop_daemon_in_pause(root, left[0], kSampleLimit)) << log();
  ASSERT_TRUE(root.kill_processes());
  ASSERT_TRUE(in_pause()) << "the daemon began a sample just before it was killed:\n" << log();
  long daemon_samples = count_of(log(), "CPU: ");

  DashboardChecker checker;
  DashboardVerdict verdict = checker.check(root);
  ASSERT_EQ(verdict.cpu.problem, "");
  ASSERT_EQ(verdict.memory.problem, "");
  EXPECT_EQ(verdict.current_problem, "");
  EXPECT_TRUE(verdict.strays.empty()) << testing::PrintToString(verdict.strays);
  EXPECT_TRUE(verdict.temporaries.empty()) << testing::PrintToString(verdict.temporaries);
  long taken = daemon_samples + loop_samples;
  EXPECT_GE(daemon_samples, 2);
  EXPECT_GE(loop_samples, 2 * kSampleLoops);
  EXPECT_EQ(verdict.cpu.entries, kHistoryEntries + taken);
  EXPECT_EQ(verdict.memory.entries, kHistoryEntries + taken);
  long lost =
      std::max(0L, kHistoryEntries + taken - std::min(verdict.cpu.entries, verdict.memory.entries));
  record_summary("daemon beside " + std::to_string(kSampleLoops) + " loops of loadscope -run, " +
                     std::to_string(seconds) + " s",
                 taken, lost,
                 std::to_string(daemon_samples) + " daemon samples, " +
                     std::to_string(loop_samples) + " -run samples");
}

}  // namespace
}  // namespace fault
