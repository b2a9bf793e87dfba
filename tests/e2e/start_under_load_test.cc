// The daemon started at nice 19 while 200 busy processes keep every CPU
// busy: the start, at nice 19 like the background copy it starts, gets
// little of the machine, and the copy's set-up must still end within the
// starting process's limit. (Where the kernel groups processes by session
// for scheduling, the copy, in a session of its own, fares better than the
// starting process.) The busy processes load the whole machine until the
// start has ended, so CTest runs this test alone.
//
// How long the starting process itself takes before it starts the copy
// depends only on how little of the machine a nice-19 process gets, so the
// test waits for it without a limit of its own beyond a guard for the test
// run, and the load lasts until the test ends it, not for a set time. In a
// sanitizer build the starved part is mostly the sanitizer's own start-up,
// which would make the test measure the sanitizer: it runs in the plain
// build only.
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "tests/support/throwaway_root.h"
#include "tests/support/wait_until.h"

namespace e2e {
namespace {

using test_support::RootProcess;
using test_support::RunResult;
using test_support::ThrowawayRoot;
using test_support::ThrowawayRootTest;
using test_support::built_program;
using test_support::wait_until;

using namespace std::chrono_literals;

constexpr const char* kPidFile = "/var/run/loadscope.pid";
constexpr int kBusyProcesses = 200;

std::string proc_text(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The fields of a process's "stat" after its command name: the state is the
// first, the nice value the seventeenth.
std::vector<std::string> stat_fields(pid_t pid) {
  std::string stat = proc_text(pid, "stat");
  size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return {};
  std::istringstream fields(stat.substr(name_end + 1));
  return {std::istream_iterator<std::string>(fields), {}};
}

// Busy processes inside the root, in one process group: one perl forks the
// others, which wait for the end of a pipe that it closes once all are
// there, so that the load starts at once. All of them go with their group
// when the handle does, on every way out of the test; each also ends itself
// after an hour, should the test itself be killed.
RootProcess start_busy_processes(ThrowawayRoot& root) {
  return root.start(
      {"/usr/bin/perl", "-e",
       "$| = 1; pipe(my $r, my $w) or die \"pipe: $!\"; for (2 .. " +
           std::to_string(kBusyProcesses) +
           ") { my $child = fork // die \"fork: $!\"; if (!$child) { close $w; sysread($r, my "
           "$byte, 1); alarm 3600; 1 while 1 } } close $w; print \"started\\n\"; alarm 3600; 1 "
           "while 1"});
}

class StartUnderLoad : public ThrowawayRootTest {};

TEST_F(StartUnderLoad, DaemonStartsAtNice19BehindManyBusyProcesses) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer build's start-up cost, not the program's, would be measured here";
#endif
  ASSERT_TRUE(root.remove(kPidFile));
  RootProcess busy = start_busy_processes(root);
  ASSERT_TRUE(wait_until([&] { return busy.out() == "started\n" || !busy.running(); }, 120s));
  ASSERT_EQ(busy.out(), "started\n") << busy.err();

  auto begin = std::chrono::steady_clock::now();
  // The time limit only guards the test run.
  RunResult start =
      root.run({"/usr/bin/nice", "-n", "19", built_program("loadscope")}, {.timeout = 1200s});
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
  EXPECT_TRUE(busy.running()) << "the load lasted throughout the start";
  ASSERT_EQ(start.exit_status, 0) << start.describe();
  EXPECT_EQ(start.out + start.err, "");

  std::string text = root.read_file(kPidFile).value_or("");
  pid_t pid = 0;
  auto parsed = std::from_chars(text.data(), text.data() + text.size(), pid);
  ASSERT_TRUE(parsed.ec == std::errc() && parsed.ptr == text.data() + text.size()) << text;
  EXPECT_EQ(proc_text(pid, "cmdline"), std::string("[loadscope]", 12));
  std::vector<std::string> fields = stat_fields(pid);
  ASSERT_GT(fields.size(), 16u);
  EXPECT_EQ(fields[16], "19") << "the daemon runs at nice 19";
  std::cout << "daemon start at nice 19 behind " << kBusyProcesses
            << " busy processes: " << took.count() << " s\n";
  busy.kill();
  busy.wait();
  EXPECT_TRUE(root.kill_processes());
}

}  // namespace
}  // namespace e2e
