// The starting side of the daemon start, with stand-in background programs
// (shell scripts) in place of loadscope's own background copy.
#include "loadscope/daemon.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "loadscope/paths.h"
#include "loadscope/readiness.h"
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
  // /dev/null on standard input, which closes the settings pipe.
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
      {"echo '2026/12/17 10:00:00 Unable to run: daemon: no settings on standard input' >&2; exit "
       "1",
       "background process exited with status 1 during its set-up: daemon: no settings on standard "
       "input"},
      {"echo 'no stamp on this line' >&2; echo >&2; exit 3",
       "background process exited with status 3 during its set-up: no stamp on this line"},
      {"kill -9 $$", "background process was killed by signal 9 (Killed) during its set-up"},
      // Closes the pipe but never writes its id.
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

TEST(LastLoggedMessage, TakesTheLastLineAfterTheStart) {
  test_support::TempDir dir;
  std::string log = dir / "log";
  std::string earlier = "2026/12/17 09:00:00 Unable to run: an earlier start\n";
  test_support::write_file(
      log, earlier + "2026/12/17 10:00:00 Running...\n2026/12/17 10:00:01 Unable to run: x: y\n\n");
  EXPECT_EQ(last_logged_message(log, static_cast<off_t>(earlier.size())), "x: y");
  EXPECT_EQ(last_logged_message(log, 1 << 20), "") << "nothing appended";
  EXPECT_EQ(last_logged_message(dir / "missing", 0), "");
}

}  // namespace
}  // namespace loadscope
