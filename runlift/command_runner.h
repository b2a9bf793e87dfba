// Running one external program, given as a command line, and collecting what
// it writes. The upgrade runs every command through a CommandRunner so that
// its tests can put a fake in place of the real processes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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
// It runs in a process group of its own: a stop signal that this process
// receives while the program runs (SIGTERM, SIGHUP, SIGINT, see
// stop_signals.h) is passed on to that whole group, and the program is still
// waited for.
//
// Output is read while the program runs, so a large amount cannot stall it.
// Reading stops at end of data, or, once the program itself has ended, with
// what is left in the pipe: a background process it left behind that still
// holds the pipe neither keeps the run waiting nor adds to its output after
// that point.
class ProcessRunner final : public CommandRunner {
 public:
  CommandResult run(std::string_view command_line) override;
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
