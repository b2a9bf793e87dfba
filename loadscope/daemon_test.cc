// The starting side of the daemon start, with stand-in background programs
// (shell scripts) in place of loadscope's own background copy.
#include "loadscope/daemon.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/unique_fd.h"
#include "loadscope/paths.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace loadscope {
namespace {

using namespace std::chrono_literals;

class DaemonStartTest : public ::testing::Test {
 protected:
  // Settings that start `script` (a shell script's body) as the background
  // program, with the pid file and the log in the test's directory. A script
  // that ends or writes its id by itself gets the program's own set-up
  // limit, so that a slow start on a busy machine is no failure; one that
  // hangs gets a short limit.
  DaemonSettings settings_for(const std::string& script,
                              std::chrono::milliseconds set_up_limit = kSetUpTimeout) {
    std::string program = dir_ / "background";
    test_support::write_file(program, "#!/bin/sh\n" + script + "\n");
    EXPECT_EQ(::chmod(program.c_str(), 0755), 0);
    DaemonSettings settings = default_daemon_settings();
    settings.executable = program;
    settings.pid_file = pid_file();
    settings.log_file = dir_ / "daemon.log";
    settings.set_up_timeout = set_up_limit;
    return settings;
  }

  std::string pid_file() const { return dir_ / "loadscope.pid"; }
  bool pid_file_exists() const { return ::access(pid_file().c_str(), F_OK) == 0; }

  test_support::TempDir dir_;
};

TEST_F(DaemonStartTest, ReturnsOnceTheBackgroundProgramHasWrittenItsId) {
  // What the real background copy does: its id into descriptor 4, then
  // /dev/null on standard input, which closes the settings channel.
  DaemonSettings settings =
      settings_for("sleep 0.2; printf %s \"$$\" >&4; exec 0</dev/null; exec sleep 30");
  DaemonStart start = start_daemon(settings);
  ASSERT_EQ(start.outcome, DaemonStart::Outcome::kStarted) << start.failure;
  EXPECT_EQ(test_support::read_file(pid_file()), std::to_string(start.background_pid))
      << "filled in before start_daemon returns";
  ::kill(start.background_pid, SIGKILL);
  ::waitpid(start.background_pid, nullptr, 0);
}

TEST_F(DaemonStartTest, ABackgroundProgramThatEndsOrHangsFailsTheStart) {
  struct Case {
    std::string script;
    std::string failure;
    std::chrono::milliseconds set_up_limit = kSetUpTimeout;
  };
  const Case cases[] = {
      // What the background copy sends back on its standard input is the
      // failure's last part; what it logs is not read back.
      {"printf %s 'daemon: no settings on standard input' >&0; exit 1",
       "background process exited with status 1 during its set-up: daemon: no settings on standard "
       "input"},
      {"echo '2026/12/17 10:00:00 Unable to run: in the log only' >&2; exit 3",
       "background process exited with status 3 during its set-up"},
      {"kill -9 $$", "background process was killed by signal 9 (Killed) during its set-up"},
      // Closes the channel but never writes its id.
      {"exec 0</dev/null; exec sleep 30",
       "background process did not finish its set-up within 500ms and was killed", 500ms},
      {"exec sleep 30", "background process did not finish its set-up within 500ms and was killed",
       500ms},
  };
  for (const Case& c : cases) {
    DaemonStart start = start_daemon(settings_for(c.script, c.set_up_limit));
    EXPECT_EQ(start.outcome, DaemonStart::Outcome::kFailed) << c.script;
    EXPECT_EQ(start.failure, c.failure) << c.script;
    EXPECT_FALSE(start.lock_held_elsewhere) << c.script;
    EXPECT_FALSE(pid_file_exists()) << c.script;
    // Reaped: no child is left behind.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << c.script;
  }
}

TEST_F(DaemonStartTest, AnExecutableThatCannotBeStartedLeavesNoPidFile) {
  DaemonSettings settings = settings_for("");
  settings.executable = dir_ / "missing";
  DaemonStart start = start_daemon(settings);
  EXPECT_EQ(start.outcome, DaemonStart::Outcome::kFailed);
  EXPECT_EQ(start.failure, "fork/exec " + settings.executable + ": No such file or directory");
  EXPECT_FALSE(start.lock_held_elsewhere);
  EXPECT_FALSE(pid_file_exists());
}

// A log that cannot be opened where it stands (a link at its name is not
// followed, a FIFO not waited on) fails the start before anything is
// started, and the pid file the start locked and created is deleted again.
TEST_F(DaemonStartTest, ALogThatCannotBeOpenedFailsTheStartAndLeavesNoPidFile) {
  test_support::write_file(dir_ / "passwd", "root:x:0:0::/root:/bin/sh\n");
  const struct {
    const char* name;
    std::string failure;
  } cases[] = {
      {"link", "a symbolic link, not followed"},
      {"fifo", "not a regular file"},
      {"directory", "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonSettings settings = settings_for("exit 0");
    settings.log_file = dir_ / c.name;
    if (std::string(c.name) == "link") {
      ASSERT_EQ(::symlink((dir_ / "passwd").c_str(), settings.log_file.c_str()), 0);
    } else if (std::string(c.name) == "fifo") {
      ASSERT_EQ(::mkfifo(settings.log_file.c_str(), 0600), 0);
    } else {
      ASSERT_EQ(::mkdir(settings.log_file.c_str(), 0700), 0);
    }
    DaemonStart start = start_daemon(settings);
    EXPECT_EQ(start.outcome, DaemonStart::Outcome::kFailed);
    EXPECT_EQ(start.failure, "open " + settings.log_file + ": " + c.failure);
    EXPECT_FALSE(pid_file_exists());
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "nothing was started";
  }
  EXPECT_EQ(test_support::read_file(dir_ / "passwd"), "root:x:0:0::/root:/bin/sh\n");
}

// The background copy's side: a failed set-up sends its text back on
// standard input, the settings channel, besides returning it.
TEST(BackgroundSetUp, SendsAFailureBackOverTheSettingsChannel) {
  test_support::TempDir dir;
  DaemonSettings settings = default_daemon_settings();
  settings.pid_file = dir / "loadscope.pid";
  const struct {
    std::string sent;
    std::string failure;
  } cases[] = {
      {"", "daemon: no settings on standard input"},
      {encode_daemon_settings(settings),
       "daemon: descriptor 4 is not the pid file " + settings.pid_file},
  };
  for (const auto& c : cases) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    common::UniqueFd starting_end(ends[0]), copy_end(ends[1]);
    ASSERT_EQ(::write(starting_end.get(), c.sent.data(), c.sent.size()),
              static_cast<ssize_t>(c.sent.size()));
    ASSERT_EQ(::shutdown(starting_end.get(), SHUT_WR), 0);
    test_support::ChildResult copy = test_support::run_in_child([&] {
      if (::dup2(copy_end.get(), STDIN_FILENO) != STDIN_FILENO) std::_Exit(10);
      ::setenv(kBackgroundMarker, kBackgroundMarkerValue, 1);
      DaemonStart start = start_daemon(default_daemon_settings());
      std::printf("%d %s", static_cast<int>(start.outcome), start.failure.c_str());
      std::fflush(stdout);
    });
    copy_end.reset();
    EXPECT_EQ(copy.exit_status, 0) << copy.err;
    EXPECT_EQ(copy.out,
              std::to_string(static_cast<int>(DaemonStart::Outcome::kFailed)) + " " + c.failure);
    std::string received;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(starting_end.get(), buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_EQ(received, c.failure);
  }
}

}  // namespace
}  // namespace loadscope
