#include "runlift/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "common/duration.h"
#include "common/failure_text.h"
#include "common/log.h"
#include "common/process_start.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "runlift/command_line_split.h"
#include "runlift/run_lock.h"
#include "runlift/stop_signals.h"

namespace runlift {

using common::UniqueFd;
namespace {

// How long the reader waits for output before it looks whether the program
// has ended while something it started still holds the pipe open.
constexpr int kExitCheckMilliseconds = 100;
constexpr size_t kReadChunk = 64 * 1024;

CommandResult start_failure(std::string_view program, std::string_view what, int error) {
  CommandResult result;
  result.output = {
      common::failure_text("cannot start", program, std::string(what) + common::error_text(error))};
  return result;
}

// Starts `words` with /dev/null as input and `output_fd` as output and error.
// Returns 0 and sets `pid`, or the error number.
int spawn(const std::vector<std::string>& words, int output_fd, pid_t& pid) {
  // Our own descriptors are all close-on-exec (the run's lock too); the start
  // also keeps out any that a library opened without the flag.
  // The program starts with nothing blocked, and with SIGPIPE and SIGXFSZ at
  // their defaults although this process ignores them.
  // A session of its own: no controlling terminal (a read of /dev/tty fails
  // at once instead of stopping it in the background), a Ctrl-C at a
  // terminal reaches it once (through us), and as the leader of its process
  // group it takes a stop passed on to that group with what it starts.
  return common::ProcessStart(words.front(), words)
      .search_path()
      .open_file(STDIN_FILENO, "/dev/null", O_RDONLY)
      .keep(STDOUT_FILENO, output_fd)
      .keep(STDERR_FILENO, output_fd)
      .default_action(SIGPIPE)
      .default_action(SIGXFSZ)
      .new_session()
      .start(pid);
}

// Waits for `pid` to end; with `block` false only looks whether it has.
// Returns true once it is reaped, with its wait status in `status`; one that
// is not our child any more (someone reaped it) counts as failed, status -1.
bool reap(pid_t pid, bool block, int& status) {
  common::ReapMode mode = block ? common::ReapMode::kWait : common::ReapMode::kIfEnded;
  return common::reap_child(pid, mode, status) != common::ChildState::kRunning;
}

// Reads exactly what the pipe holds right now.
void read_what_is_buffered(int fd, std::string& out) {
  int pending = 0;
  if (::ioctl(fd, FIONREAD, &pending) != 0) return;
  char buffer[kReadChunk];
  while (pending > 0) {
    size_t want = std::min(static_cast<size_t>(pending), sizeof buffer);
    ssize_t got = ::read(fd, buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    out.append(buffer, static_cast<size_t>(got));
    pending -= static_cast<int>(got);
  }
}

// The stop of one command: the first stop signal passed on to its process
// group, and when the group is killed outright if it has not ended by then.
struct Stop {
  explicit Stop(std::chrono::milliseconds grace_period) : grace(grace_period) {}
  std::chrono::milliseconds grace;
  int signal = 0;
  std::chrono::steady_clock::time_point deadline{};
  bool killed = false;
};

// Passes every stop signal now pending on to the program's process group;
// the first one sets the end of the grace period. Past it, the group gets
// SIGKILL: a process that ignores the stop cannot hold the run.
void pass_on_stop_signals(pid_t group, Stop& stop) {
  while (int signal_number = take_stop_signal()) {
    ::kill(-group, signal_number);
    if (stop.signal == 0) {
      stop.signal = signal_number;
      stop.deadline = std::chrono::steady_clock::now() + stop.grace;
    }
  }
  if (stop.signal == 0 || stop.killed || std::chrono::steady_clock::now() < stop.deadline) return;
  stop.killed = true;
  if (::kill(-group, SIGKILL) == 0) {
    common::log_line("The command was still running " + common::format_duration(stop.grace) +
                     " after " + signal_name(stop.signal) + ": its process group was killed");
  }
}

// Waits for `pid` to end once its output has ended, still passing on stops.
int wait_passing_on_stops(pid_t pid, Stop& stop) {
  int status = -1;
  if (stop_signal_descriptor() < 0) {
    reap(pid, true, status);
    return status;
  }
  while (!reap(pid, false, status)) {
    pollfd signals{stop_signal_descriptor(), POLLIN, 0};
    ::poll(&signals, 1, kExitCheckMilliseconds);
    pass_on_stop_signals(pid, stop);
  }
  return status;
}

// After a stop, what the program started and left in its process group (a
// process that ignores the signal, the rest of a script whose shell the
// signal ended) is waited for too, still passing on stops, until the group is
// empty. Orphans of the group are reaped here when this process is a child
// subreaper (the upgrade is); otherwise their new parent reaps them.
// The output pipe stays open and read meanwhile: closed, it would end with
// SIGPIPE a process of the group that writes a line (a shell reporting the
// job the stop ended) before it has finished.
void wait_for_group_to_end(pid_t group, Stop& stop, int read_fd, std::string& out) {
  for (;;) {
    int status;
    while (common::reap_child(-group, common::ReapMode::kIfEnded, status) ==
           common::ChildState::kReaped) {
    }
    if (read_fd >= 0) read_what_is_buffered(read_fd, out);
    if (::kill(-group, 0) != 0) return;
    pollfd ready[2] = {{stop_signal_descriptor(), POLLIN, 0}, {read_fd, POLLIN, 0}};
    int polled = ::poll(ready, 2, kExitCheckMilliseconds);
    if (polled > 0 && (ready[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      // Every writer has let go: take the rest and stop watching the pipe.
      read_what_is_buffered(read_fd, out);
      read_fd = -1;
    }
    pass_on_stop_signals(group, stop);
  }
}

// Collects the program's output from `read_end` and waits for it to end,
// passing on the stop signals that come meanwhile (the first in `stop`).
// Returns its wait status.
int collect_and_wait(pid_t pid, UniqueFd& read_end, std::string& out, Stop& stop) {
  int status = -1;
  char buffer[kReadChunk];
  for (;;) {
    pass_on_stop_signals(pid, stop);
    if (reap(pid, false, status)) {
      // Everything the program wrote is in the pipe now; whatever comes later
      // is from processes it left behind.
      read_what_is_buffered(read_end.get(), out);
      return status;
    }
    pollfd ready[2] = {{read_end.get(), POLLIN, 0}, {stop_signal_descriptor(), POLLIN, 0}};
    int polled = ::poll(ready, 2, kExitCheckMilliseconds);
    if (polled < 0 && errno != EINTR) break;
    if (polled <= 0 || (ready[0].revents == 0)) continue;
    ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
    if (got > 0) {
      out.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      break;
    }
  }
  // End of data (or a broken pipe): close our end first, so that a program
  // still writing gets an error instead of blocking us both forever.
  read_end.reset();
  return wait_passing_on_stops(pid, stop);
}

}  // namespace

ProcessRunner::ProcessRunner(int lock_fd, std::chrono::milliseconds stop_grace)
    : stop_grace_(stop_grace) {
  if (lock_fd >= 0) lock_.reset(::fcntl(lock_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

CommandResult ProcessRunner::run(std::string_view command_line) {
  std::vector<std::string> words = split_command_line(command_line);
  if (words.empty()) return CommandResult{1, {"cannot start a program: the command line is empty"}};
  const std::string program = words.front();

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return start_failure(program, "pipe: ", errno);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);

  pid_t pid = -1;
  if (int error = spawn(words, write_end.get(), pid); error != 0) {
    return start_failure(program, "", error);
  }
  if (lock_.valid()) note_running_command(lock_.get(), pid);
  // Only the program (and what it starts) holds the write end from here on, so
  // end of data means they have all let go of it.
  write_end.reset();

  std::string captured;
  CommandResult result;
  Stop stop(stop_grace_);
  int status = collect_and_wait(pid, read_end, captured, stop);
  if (stop.signal != 0) wait_for_group_to_end(pid, stop, read_end.get(), captured);
  // What the command left in its group without a stop (a service it
  // started in the background) is no longer the run's to wait for.
  if (lock_.valid()) clear_running_command(lock_.get());
  result.stop_signal = stop.signal;
  result.result_code = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
  result.output = output_lines(captured);
  return result;
}

OutputList output_lines(std::string_view captured) {
  while (!captured.empty() && captured.back() == '\n') captured.remove_suffix(1);
  // No output at all is one empty line.
  if (captured.empty()) return OutputList{""};
  OutputList lines;
  for (std::string_view line : common::split_lines(captured)) lines.emplace_back(line);
  return lines;
}

std::string format_output_list(const OutputList& output) {
  std::string text = "[";
  for (size_t i = 0; i < output.size(); ++i) {
    if (i > 0) text += ' ';
    text += output[i];
  }
  return text + "]";
}

namespace {

std::string take_result(CommandResult result, OutputList& output, int& result_code) {
  result_code = result.result_code;
  output = std::move(result.output);
  if (result_code != 0 || output.empty()) return "";
  return output.back();
}

}  // namespace

std::string run_command(CommandRunner& runner, std::string_view command_line, OutputList& output,
                        int& result_code) {
  return take_result(runner.run(command_line), output, result_code);
}

}  // namespace runlift
