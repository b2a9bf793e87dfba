// Running one external program, given as a command line, and collecting what
// it writes. The upgrade runs every command through a CommandRunner so that
// its tests can put a fake in place of the real processes.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"
#include "runlift/constants.h"

namespace runlift {

// A command's output as lines, without their line feeds.
using OutputList = std::vector<std::string>;

// What one command did: `result_code` 0 when the program ran and exited with
// status 0, 1 otherwise (it could not be started, exited with another status,
// or a signal ended it). `output` holds its standard output and standard error
// as one text, in the order written, split by output_lines(); for a program
// that could not be started it holds one line saying why.
struct CommandResult {
  int result_code = 1;
  OutputList output;
  // The stop signal (stop_signals.h) that came while the program ran and was
  // passed on to it; 0 when none came.
  int stop_signal = 0;
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs `command_line` and waits for it to end.
  virtual CommandResult run(std::string_view command_line) = 0;
};

// The real runner. The line is split by split_command_line(); the first word
// names the program, looked up in PATH when it holds no slash (the upgrade
// always names /bin/bash in full), and the rest are its arguments. The
// program is started directly, without a shell, with this process's
// environment and working directory, standard input from /dev/null, and
// standard output and standard error on one pipe. It inherits no other
// descriptor of ours, an empty signal mask and the default SIGPIPE action.
// It runs in a session of its own, without a controlling terminal, as the
// leader of its process group: a stop signal that this process receives
// while the program runs (see stop_signals.h) is passed on to that whole
// group, and the program and then everything left in its group are waited
// for. A group that has not ended `stop_grace` after the first stop signal
// gets SIGKILL (logged), so that a stop always ends.
//
// Given the descriptor of the run's lock (run_lock.h), the runner records
// there each command's process group while the command runs, and empties
// the record when the command and, after a stop, its group have ended: a
// run killed outright leaves the record for the next run to look at. No
// program inherits the lock itself.
//
// Output is read while the program runs, so a large amount cannot stall it.
// Reading stops at end of data, or, once the program itself has ended, with
// what is left in the pipe: a background process it left behind that still
// holds the pipe neither keeps the run waiting nor adds to its output after
// that point.
class ProcessRunner final : public CommandRunner {
 public:
  // `lock_fd`: the run's lock, or -1 for none. The runner keeps a copy.
  explicit ProcessRunner(int lock_fd = -1,
                         std::chrono::milliseconds stop_grace = kStopGracePeriod);
  CommandResult run(std::string_view command_line) override;

 private:
  common::UniqueFd lock_;
  std::chrono::milliseconds stop_grace_;
};

// `captured` as lines: every line feed at its end removed, then split at each
// remaining line feed. An empty text gives one empty line. Carriage returns
// and other bytes stay as they are.
OutputList output_lines(std::string_view captured);

// The list as the logs show it: "[" lines separated by single spaces "]".
// An empty list and a list of one empty line both give "[]".
std::string format_output_list(const OutputList& output);

// Runs `command_line` through `runner` in the shape the upgrade uses: one
// output list and one result code for the whole run. Sets `result_code` and
// replaces `output` with the command's own lines, on success and on failure
// alike, so that a failure report shows what the failing command said.
// Returns the last line of the new list on success, an empty text on failure.
std::string run_command(CommandRunner& runner, std::string_view command_line, OutputList& output,
                        int& result_code);

}  // namespace runlift
