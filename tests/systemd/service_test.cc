// loadscope's unit under a real systemd: installing the package starts the
// service unless a policy forbids it, a start returns once the pid file names
// the daemon (systemd never has to guess), a killed daemon is replaced, a
// stop leaves nothing behind, and a daemon started by hand is adopted.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/loadscope_unit_fixture.h"

namespace systemd_test {
namespace {

using namespace test_support;

using namespace std::chrono_literals;
using LoadscopeServiceTest = LoadscopeUnitTest;

constexpr const char* kDaemonTitle = "[loadscope]";

TEST_F(LoadscopeServiceTest, InstallingStartsTheServiceUnlessAPolicyForbidsIt) {
  ASSERT_TRUE(purge_package());
  // As in an image build: policy-rc.d answers 101 for every service.
  ASSERT_TRUE(install_package(/*policy_forbids_starts=*/true));
  EXPECT_EQ(systemctl("is-enabled").out, "enabled\n");
  EXPECT_EQ(active_state(), "inactive");
  EXPECT_EQ(daemon_processes(), std::vector<pid_t>{});

  ASSERT_TRUE(purge_package());
  ASSERT_TRUE(install_package(/*policy_forbids_starts=*/false));
  EXPECT_EQ(active_state(), "active");
  pid_t daemon = main_pid();
  EXPECT_GT(daemon, 0);
  EXPECT_EQ(daemon_processes(), std::vector<pid_t>{daemon});
}

TEST_F(LoadscopeServiceTest, StartReturnsOnceThePidFileNamesTheDaemon) {
  ASSERT_TRUE(systemctl("stop").ok());
  size_t mark = journal().size();
  size_t warnings = journal(/*warnings_only=*/true).size();
  // The pid file is read the moment the starting process ends: a start that
  // returned too early shows on most starts, so a few of them are made.
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    ContainerCommandResult started = systemctl(start == 1 ? "start" : "restart");
    ASSERT_TRUE(started.ok()) << started.describe();
    pid_t daemon = main_pid();
    ASSERT_GT(daemon, 0);
    EXPECT_EQ(pid_file(), std::to_string(daemon));
    EXPECT_EQ(first_argument(daemon), kDaemonTitle);
    EXPECT_EQ(daemon_processes(), std::vector<pid_t>{daemon});
  }
  EXPECT_EQ(joined(pid_file_messages(mark)), "")
      << "systemd found no daemon id in the pid file when the start returned";
  std::vector<std::string> warned = journal(/*warnings_only=*/true);
  warned.erase(warned.begin(),
               warned.begin() + static_cast<long>(std::min(warnings, warned.size())));
  EXPECT_EQ(joined(warned), "") << "the starts (and the sandbox) gave warnings";
}

TEST_F(LoadscopeServiceTest, KilledDaemonIsReplacedAfterTheRestartDelay) {
  ASSERT_TRUE(systemctl("restart").ok());
  pid_t killed = main_pid();
  ASSERT_GT(killed, 0);
  size_t mark = journal().size();
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(sh("kill -9 " + std::to_string(killed)).ok());

  bool replaced = eventually(
      [&] {
        pid_t daemon = main_pid();
        return daemon > 0 && daemon != killed && active_state() == "active";
      },
      kRestartDelay + kEventTimeout);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(replaced) << "no new daemon; the unit's journal:\n" << joined(journal());
  // systemd waits RestartSec after the daemon's end, which came after the kill.
  EXPECT_GE(seconds, std::chrono::duration<double>(kRestartDelay).count());
  std::cout << "[ figure   ] killed daemon replaced after " << seconds << " s (RestartSec=10s)\n";
  pid_t daemon = main_pid();
  EXPECT_EQ(pid_file(), std::to_string(daemon));
  EXPECT_EQ(daemon_processes(), std::vector<pid_t>{daemon});
  EXPECT_EQ(joined(pid_file_messages(mark)), "");
}

TEST_F(LoadscopeServiceTest, StopLeavesNoDaemonAndNoPidFile) {
  ASSERT_TRUE(systemctl("restart").ok());
  ASSERT_GT(main_pid(), 0);
  ContainerCommandResult stopped = systemctl("stop");
  ASSERT_TRUE(stopped.ok()) << stopped.describe();
  EXPECT_EQ(active_state(), "inactive");
  EXPECT_EQ(daemon_processes(), std::vector<pid_t>{});
  EXPECT_EQ(pid_file(), std::nullopt);
}

TEST_F(LoadscopeServiceTest, StartAdoptsADaemonStartedByHand) {
  ASSERT_TRUE(systemctl("stop").ok());
  // By hand, as from an administrator's login session (a scope of its own).
  ContainerCommandResult by_hand = sh("systemd-run --scope --quiet /usr/sbin/loadscope");
  ASSERT_TRUE(by_hand.ok()) << by_hand.describe();
  std::optional<std::string> content;
  ASSERT_TRUE(
      eventually([&] { return (content = pid_file()) && !content->empty(); }, kEventTimeout));
  pid_t hand_started = static_cast<pid_t>(std::stol(*content));

  ContainerCommandResult started = systemctl("start");
  EXPECT_TRUE(started.ok()) << started.describe();
  EXPECT_EQ(active_state(), "active");
  EXPECT_EQ(main_pid(), hand_started);
  EXPECT_EQ(daemon_processes(), std::vector<pid_t>{hand_started});

  ASSERT_TRUE(systemctl("stop").ok());
  EXPECT_EQ(daemon_processes(), std::vector<pid_t>{});
  EXPECT_EQ(pid_file(), std::nullopt);
}

}  // namespace
}  // namespace systemd_test
