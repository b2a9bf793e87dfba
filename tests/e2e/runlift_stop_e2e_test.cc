// runlift stopped from outside: a stop signal during a command or during the
// download, and a second run while one runs. Each signal is sent when the
// event it must interrupt is under way (a stub command that says it waits,
// the first bytes of the archive on disk), never after a pause.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/e2e/runlift_fixture.h"

namespace e2e {
namespace {

using test_support::RootProcess;
using test_support::wait_until;

struct StopSignal {
  const char* name;  // as runlift names it, "SIGTERM"
  int number;
  const char* trap;  // as the shell names it, "TERM"
};
void PrintTo(const StopSignal& row, std::ostream* out) { *out << row.name; }

class RunliftStopTest : public RunliftTest, public testing::WithParamInterface<StopSignal> {};

TEST_P(RunliftStopTest, DuringACommandTheCommandGetsTheSignalAndTheRunRecordsIt) {
  const StopSignal& row = GetParam();
  RunliftSetup setup;
  setup.stub_wait = std::string(kPamScriptCall) + "#1";
  RootProcess process = start_runlift(setup);
  ASSERT_TRUE(stub_waits()) << process.err();

  process.kill(row.number);
  RunliftRun run = finish_runlift(process);

  EXPECT_EQ(run.result.exit_status, 128 + row.number) << run.result.describe();
  EXPECT_EQ(root.read_file(kStubSignals), std::string(kPamScriptCall) + " got " + row.trap + "\n");
  EXPECT_EQ(run.progress, progress_record(110, std::string("Stopped by ") + row.name));
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log.back(), std::string("Stopped by ") + row.name);
  EXPECT_EQ(run.calls, std::vector<std::string>{kPamScriptCall}) << "nothing runs after the stop";
  EXPECT_TRUE(root.processes().empty()) << "the command was waited for";
}

TEST_P(RunliftStopTest, DuringTheDownloadTheTransferStopsAndTheRunRecordsIt) {
  const StopSignal& row = GetParam();
  RunliftSetup setup;
  setup.stall_after = 1000;
  RootProcess process = start_runlift(setup);
  // The download has begun once the record says so (the earlier run's
  // archive is gone by then) and the first bytes are on disk.
  ASSERT_TRUE(wait_until(
      [&] {
        if (root.read_file(kProgressFile) != progress_record(20, "{downloading}...")) return false;
        std::optional<struct stat> archive = root.file_status(kArchive);
        return archive && archive->st_size > 0;
      },
      kRunLimit))
      << process.err();

  process.kill(row.number);
  RunliftRun run = finish_runlift(process);

  EXPECT_EQ(run.result.exit_status, 128 + row.number) << run.result.describe();
  EXPECT_EQ(run.progress, progress_record(110, std::string("Stopped by ") + row.name));
  // The stop is the run's last log line, in the run's log file too.
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log.back(), std::string("Stopped by ") + row.name);
  EXPECT_EQ(root.read_file("/var/log/runlift.log"), run.result.err);
  EXPECT_EQ(run.calls, std::vector<std::string>{});
  EXPECT_FALSE(root.file_status(std::string(kExtractionDirectory) + "/usr").has_value());
}

// A command whose whole process group ignores the stop is killed once the
// grace period has run out; the run then records the stop. The command never
// ends by itself, so the run's end is that kill.
using RunliftGraceTest = RunliftTest;

TEST_F(RunliftGraceTest, AStopEndsACommandThatIgnoresItAfterTheGracePeriod) {
  ASSERT_TRUE(root.write_file("/opt/stubs/apt-get", R"(#!/bin/bash
trap "" TERM INT HUP
echo ignoring > /var/log/ignoring
while :; do sleep 1; done
)",
                              0755));
  RootProcess process = start_runlift();
  ASSERT_TRUE(
      wait_until([&] { return root.read_file("/var/log/ignoring").has_value(); }, kRunLimit))
      << process.err();
  process.kill(SIGTERM);
  RunliftRun run = finish_runlift(process);

  EXPECT_EQ(run.result.exit_status, 128 + SIGTERM) << run.result.describe();
  EXPECT_EQ(run.progress, progress_record(110, "Stopped by SIGTERM"));
  ASSERT_GE(run.log.size(), 2u);
  EXPECT_EQ(run.log[run.log.size() - 2],
            "The command was still running 10s after SIGTERM: its process group was killed");
  EXPECT_EQ(run.log.back(), "Stopped by SIGTERM");
  EXPECT_TRUE(root.processes().empty()) << "the command was killed and reaped";
}

INSTANTIATE_TEST_SUITE_P(Signal, RunliftStopTest,
                         testing::Values(StopSignal{"SIGTERM", SIGTERM, "TERM"},
                                         StopSignal{"SIGHUP", SIGHUP, "HUP"},
                                         StopSignal{"SIGINT", SIGINT, "INT"}),
                         [](const testing::TestParamInfo<StopSignal>& row) {
                           return std::string(row.param.name);
                         });

using RunliftLockTest = RunliftTest;

TEST_F(RunliftLockTest, ASecondRunChangesNothingWhileTheFirstRuns) {
  RunliftSetup setup;
  setup.stub_wait = std::string(kPamScriptCall) + "#1";
  RootProcess first = start_runlift(setup);
  ASSERT_TRUE(stub_waits()) << first.err();
  std::optional<std::string> progress = root.read_file(kProgressFile);
  std::optional<std::string> archive = root.read_file(kArchive);
  ASSERT_TRUE(archive.has_value());

  RootProcess second_process = start_runlift();
  RunliftRun second = finish_runlift(second_process);

  EXPECT_EQ(second.result.exit_status, 1) << second.result.describe();
  ASSERT_EQ(second.log.size(), 1u) << second.result.describe();
  EXPECT_TRUE(RE2::FullMatch(second.log[0], kLockedOut)) << second.log[0];
  EXPECT_EQ(second.result.out, "");
  EXPECT_EQ(second.progress, progress);
  EXPECT_EQ(root.read_file(kArchive), archive);
  EXPECT_EQ(second.requests.size(), 2u) << "the first run's HEAD and GET only";
  EXPECT_TRUE(first.running());

  first.kill(SIGTERM);
  RunliftRun run = finish_runlift(first);
  EXPECT_EQ(run.result.exit_status, 128 + SIGTERM) << run.result.describe();
}

TEST_F(RunliftLockTest, AKilledRunDoesNotBlockTheNext) {
  RunliftSetup setup;
  setup.stub_wait = std::string(kPamScriptCall) + "#1";
  RootProcess killed = start_runlift(setup);
  ASSERT_TRUE(stub_waits()) << killed.err();
  killed.kill(SIGKILL);
  RunliftRun first = finish_runlift(killed);
  ASSERT_EQ(first.result.signal, SIGKILL) << first.result.describe();
  // The waiting stub, left alone by the killed run, must not matter either.
  ASSERT_TRUE(root.kill_processes());

  RunliftRun next = run_runlift();

  EXPECT_EQ(next.result.exit_status, 0) << next.result.describe();
  EXPECT_EQ(next.progress, progress_record(100, "{success} 7.4..."));
}

}  // namespace
}  // namespace e2e
