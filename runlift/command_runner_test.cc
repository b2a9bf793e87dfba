#include "runlift/command_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runlift/run_lock.h"
#include "runlift/stop_signals.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_command_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace runlift {
namespace {

using test_support::FakeCommandRunner;
using test_support::TempDir;

TEST(OutputLines, TrailingLineFeedsGoAndTheRestSplits) {
  const std::pair<std::string_view, OutputList> cases[] = {
      {"", {""}},
      {"\n\n\n", {""}},
      {"one", {"one"}},
      {"one\ntwo\n\n", {"one", "two"}},
      {"\none\n\ntwo", {"", "one", "", "two"}},
      {"dos\r\nline\r\n", {"dos\r", "line\r"}},
      {std::string_view("nul\0byte\n", 9), {std::string("nul\0byte", 8)}},
  };
  for (const auto& [captured, lines] : cases) {
    EXPECT_EQ(output_lines(captured), lines) << "captured: " << captured;
  }
}

TEST(FormatOutputList, BracketsAndSingleSpaces) {
  EXPECT_EQ(format_output_list({}), "[]");
  EXPECT_EQ(format_output_list({""}), "[]");
  EXPECT_EQ(format_output_list({"", ""}), "[ ]");
  EXPECT_EQ(format_output_list({"cp: cannot stat 'x': No such file", "second"}),
            "[cp: cannot stat 'x': No such file second]");
}

TEST(RunCommand, ReplacesTheListOnSuccessAndOnFailure) {
  FakeCommandRunner runner;
  runner.set_result("ok", CommandResult{0, {"first", "last"}});
  runner.set_result("fails", CommandResult{1, {"what went wrong"}});
  OutputList output;
  int code = 7;

  EXPECT_EQ(run_command(runner, "ok", output, code), "last");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(output, (OutputList{"first", "last"}));

  EXPECT_EQ(run_command(runner, "fails", output, code), "");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(output, (OutputList{"what went wrong"}));

  EXPECT_EQ(run_command(runner, "anything else", output, code), "");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(output, (OutputList{""}));
  EXPECT_EQ(runner.command_lines(), (std::vector<std::string>{"ok", "fails", "anything else"}));
}

CommandResult run(std::string_view line) { return ProcessRunner().run(line); }

TEST(ProcessRunner, BashGetsTheQuotedInnerTextAsOneArgument) {
  TempDir dir;
  test_support::write_file(dir / "php/usr/include/a.h", "header");
  test_support::write_file(dir / "php/usr/include/sub/b.h", "nested");
  ASSERT_EQ(::mkdir((dir / "usr").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "usr/include").c_str(), 0755), 0);

  // The upgrade's own form, doubled slash included: bash expands the pattern.
  CommandResult copied = run("/bin/bash -c \"cp -rf " + dir / "php/" + "/usr/include/* " +
                             dir.path() + "/usr/include/\"");
  EXPECT_EQ(copied.result_code, 0);
  EXPECT_EQ(copied.output, (OutputList{""}));
  EXPECT_EQ(test_support::read_file(dir / "usr/include/a.h"), "header");
  EXPECT_EQ(test_support::read_file(dir / "usr/include/sub/b.h"), "nested");

  // A pattern that matches nothing stays as it is, and cp says so.
  ASSERT_EQ(::mkdir((dir / "php/etc").c_str(), 0755), 0);
  CommandResult failed =
      run("/bin/bash -c \"cp -rf " + dir / "php/etc/* " + dir.path() + "/usr/\"");
  EXPECT_EQ(failed.result_code, 1);
  ASSERT_EQ(failed.output.size(), 1u);
  EXPECT_NE(failed.output[0].find("php/etc/*"), std::string::npos) << failed.output[0];
}

TEST(ProcessRunner, StartsTheProgramDirectlyWithoutAShell) {
  // printf is found through PATH; $HOME, * and the quotes reach it untouched
  // by any shell.
  CommandResult result = run("printf [%s]\\n 'a  b' $HOME * \"x'y\"");
  EXPECT_EQ(result.result_code, 0);
  EXPECT_EQ(result.output, (OutputList{"[a  b]", "[$HOME]", "[*]", "[x'y]"}));
}

TEST(ProcessRunner, OutputAndErrorShareOnePipeInOrder) {
  CommandResult result = run("/bin/bash -c \"echo one; echo two >&2; echo three; echo four >&2\"");
  EXPECT_EQ(result.result_code, 0);
  EXPECT_EQ(result.output, (OutputList{"one", "two", "three", "four"}));
}

TEST(ProcessRunner, ResultIsOneForEveryKindOfFailure) {
  CommandResult status = run("/bin/bash -c \"echo partial; exit 3\"");
  EXPECT_EQ(status.result_code, 1);
  EXPECT_EQ(status.output, (OutputList{"partial"}));

  CommandResult signalled = run("/bin/bash -c \"echo before; kill -KILL $$\"");
  EXPECT_EQ(signalled.result_code, 1);
  EXPECT_EQ(signalled.output, (OutputList{"before"}));

  CommandResult missing = run("/nonexistent/program arg");
  EXPECT_EQ(missing.result_code, 1);
  ASSERT_EQ(missing.output.size(), 1u);
  EXPECT_EQ(missing.output[0], "cannot start /nonexistent/program: No such file or directory");

  CommandResult empty = run(" \t ");
  EXPECT_EQ(empty.result_code, 1);
  EXPECT_EQ(empty.output.size(), 1u);
}

TEST(ProcessRunner, ExitStatusesCountEvenWhenStartedWithSigchldIgnored) {
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &saved), 0);
  ::signal(SIGCHLD, SIG_IGN);
  CommandResult succeeded = run("/bin/true");
  CommandResult failed = run("/bin/false");
  ::sigaction(SIGCHLD, &saved, nullptr);
  EXPECT_EQ(succeeded.result_code, 0);
  EXPECT_EQ(failed.result_code, 1);
}

TEST(ProcessRunner, ProgramsGetSigpipeBackAtItsDefault) {
  // runlift ignores SIGPIPE for itself; a program it starts must not inherit that.
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &saved), 0);
  ::signal(SIGPIPE, SIG_IGN);
  CommandResult result = run("/bin/bash -c \"yes | head -c 1 >/dev/null; echo ${PIPESTATUS[0]}\"");
  ::sigaction(SIGPIPE, &saved, nullptr);
  EXPECT_EQ(result.result_code, 0);
  EXPECT_EQ(result.output, OutputList{"141"}) << "yes ended by SIGPIPE (128 + 13)";
}

TEST(ProcessRunner, InputIsTheNullDeviceAndNoOtherDescriptorIsInherited) {
  // A descriptor of ours without close-on-exec must not reach the program.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  CommandResult result = run("/bin/bash -c \"readlink /proc/$$/fd/0; ls /proc/$$/fd; true\"");
  ::close(stray);
  EXPECT_EQ(result.result_code, 0);
  EXPECT_EQ(result.output, (OutputList{"/dev/null", "0", "1", "2"}));
}

TEST(ProcessRunner, LargeOutputDoesNotStallTheProgram) {
  // Far more than a pipe holds, then a line on standard error after it.
  CommandResult result = run("/bin/bash -c \"head -c 3000000 /dev/zero; echo end >&2\"");
  EXPECT_EQ(result.result_code, 0);
  ASSERT_EQ(result.output.size(), 1u);
  EXPECT_EQ(result.output[0], std::string(3000000, '\0') + "end");
}

// The command leaves a process behind that holds the output pipe and writes
// to it only once the test lets it: the run must end while that process still
// waits, and without its line.
TEST(ProcessRunner, ABackgroundProcessHoldingThePipeDoesNotKeepTheRunWaiting) {
  TempDir dir;
  std::string fifo = dir / "release";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // It gives up after a minute, so that a runner waiting for the pipe fails
  // the test (with the late line) instead of hanging it.
  CommandResult result =
      run("/bin/bash -c \"{ exec 3<>" + fifo + "; read -r -t 60 _ <&3; echo late; } & echo $!\"");
  ASSERT_EQ(result.output.size(), 1u);
  ASSERT_EQ(result.output[0].find_first_not_of("0123456789"), std::string::npos)
      << result.output[0];
  pid_t waiting = std::stoi(result.output[0]);
  EXPECT_EQ(::kill(waiting, 0), 0) << "the run waited for the background process";
  // Lets it go: it writes into the pipe nobody reads any more and ends.
  int release = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(release, 0);
  EXPECT_EQ(::write(release, "\n", 1), 1);
  ::close(release);
  EXPECT_EQ(result.result_code, 0);
}

// A stop signal that runlift receives while a command runs reaches the
// command, which is waited for. Here the command itself sends the signal to
// its parent (a child of the test, which takes the stop signals as runlift
// does), then waits for it to come back.
TEST(ProcessRunner, AStopSignalIsPassedOnToTheCommandWhichIsWaitedFor) {
  const struct {
    const char* name;
    int number;
  } cases[] = {{"TERM", SIGTERM}, {"HUP", SIGHUP},   {"INT", SIGINT},
               {"QUIT", SIGQUIT}, {"USR1", SIGUSR1}, {"ALRM", SIGALRM}};
  for (const auto& c : cases) {
    std::string name = c.name;
    test_support::ChildResult child = test_support::run_in_child([&] {
      if (!receive_stop_signals().empty()) std::_Exit(10);
      CommandResult result = ProcessRunner().run(
          "/bin/bash -c \"trap 'kill $! 2>/dev/null; echo got " + name + "; exit 3' " + name +
          "; sleep 1000 >/dev/null & kill -" + name + " $PPID; wait\"");
      std::printf("%d %d %s %d", result.result_code, result.stop_signal,
                  format_output_list(result.output).c_str(), stop_signal());
      std::fflush(stdout);
    });
    EXPECT_EQ(child.exit_status, 0) << name << ": " << child.err;
    EXPECT_EQ(child.out,
              "1 " + std::to_string(c.number) + " [got " + name + "] " + std::to_string(c.number))
        << name;
  }
}

// After a stop the whole process group of the command is waited for: here
// the signal ends the shell at once, while a process it started takes a
// second to finish its work; the runner returns only after that work.
TEST(ProcessRunner, AfterAStopWhatTheCommandStartedIsWaitedFor) {
  TempDir dir;
  std::string ready = dir / "ready";
  std::string done = dir / "done";
  test_support::ChildResult child = test_support::run_in_child([&] {
    if (!receive_stop_signals().empty()) std::_Exit(10);
    // The longest grace period, far beyond the worker's second of work.
    CommandResult result = ProcessRunner(-1, kMaxStopGrace).run(
        "/bin/bash -c \"( trap 'sleep 1; echo worker done > " + done + "; exit 0' TERM; : > " +
        ready + "; while :; do sleep 0.05; done ) & until [ -e " + ready +
        " ]; do sleep 0.05; done; kill -TERM $PPID; wait\"");
    std::printf("%d %s", result.stop_signal, test_support::read_file(done).c_str());
    std::fflush(stdout);
  });
  EXPECT_EQ(child.exit_status, 0) << child.err;
  EXPECT_EQ(child.out, std::to_string(SIGTERM) + " worker done\n");
}

// Each command leads a session of its own: no controlling terminal, so
// /dev/tty cannot be opened (an init script's question fails at once
// instead of stopping the command in the background).
TEST(ProcessRunner, TheCommandLeadsASessionWithoutATerminal) {
  CommandResult result =
      run("/bin/bash -c \"set -- $(cat /proc/$$/stat); echo $1 $5 $6 $7; "
          "(: </dev/tty) 2>/dev/null || echo no terminal\"");
  EXPECT_EQ(result.result_code, 0);
  ASSERT_EQ(result.output.size(), 2u) << format_output_list(result.output);
  std::string pid = result.output[0].substr(0, result.output[0].find(' '));
  EXPECT_EQ(result.output[0], pid + " " + pid + " " + pid + " 0")
      << "pid, process group, session, terminal";
  EXPECT_EQ(result.output[1], "no terminal");
}

// A command whose whole group ignores the passed-on stop is killed once the
// grace period has run out: the runner returns, which it would never do
// otherwise (the command loops for ever), and the stop is reported.
TEST(ProcessRunner, AGroupThatIgnoresTheStopIsKilledAfterTheGracePeriod) {
  test_support::ChildResult child = test_support::run_in_child([&] {
    if (!receive_stop_signals().empty()) std::_Exit(10);
    CommandResult result = ProcessRunner(-1, std::chrono::milliseconds(300))
                               .run("/bin/bash -c \"trap '' TERM; ( while :; do sleep 0.05; done ) & "
                                    "kill -TERM $PPID; while :; do sleep 0.05; done\"");
    std::printf("%d %d", result.result_code, result.stop_signal);
    std::fflush(stdout);
  });
  EXPECT_EQ(child.exit_status, 0) << child.err;
  EXPECT_EQ(child.out, "1 " + std::to_string(SIGTERM));
  EXPECT_NE(child.err.find("The command was still running 300ms after SIGTERM: its process "
                           "group was killed"),
            std::string::npos)
      << child.err;
}

// Given the run's lock, the runner records each command's process group in
// the lock file while it runs and empties the record after it; no command
// gets the lock's descriptor, so what a command leaves running (a service's
// daemon) never holds the lock.
TEST(ProcessRunner, CommandsAreRecordedInTheLockFileButDoNotHoldTheLock) {
  TempDir dir;
  std::string path = dir / "lock";
  int lock = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  pid_t left_behind = 0;
  {
    ProcessRunner runner(lock);
    CommandResult shown = runner.run("/bin/bash -c \"echo $$; cat " + path + "; ls /proc/$$/fd; true\"");
    ASSERT_EQ(shown.output.size(), 5u) << format_output_list(shown.output);
    std::string group = shown.output[0];
    EXPECT_TRUE(shown.output[1].starts_with(group + " ")) << shown.output[1];
    EXPECT_EQ(OutputList(shown.output.begin() + 2, shown.output.end()),
              (OutputList{"0", "1", "2"}));
    EXPECT_EQ(test_support::read_file(path), "") << "emptied after the command";
    CommandResult left =
        runner.run("/bin/bash -c \"setsid sleep 1000 >/dev/null 2>&1 </dev/null & echo $!\"");
    ASSERT_EQ(left.output.size(), 1u);
    left_behind = std::stoi(left.output[0]);
  }
  ::close(lock);

  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "what a command left running holds no lock";
  EXPECT_EQ(command_still_running(fd), "");
  ::close(fd);
  ::kill(left_behind, SIGKILL);
}

}  // namespace
}  // namespace runlift
