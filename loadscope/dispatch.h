// What loadscope does with its command line: one of the one-shot modes, or
// the daemon start. The modes themselves are handed in, so that this part
// can be run without touching the machine's files.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "loadscope/options.h"

namespace loadscope {

enum class Mode {
  kHelp,          // usage text on standard error
  kVersion,       // "Version: ..." on standard output
  kProcessTable,  // the process memory table, printed once
  kSample,        // "Metrics Version: ..." and one CPU and memory sample
  kDaemon,        // no option set: start (or be) the background process
};

// The first mode whose option is set, in the order help, version, ps, run;
// kDaemon when none is.
Mode choose_mode(const Options& options);

// "Version: <kVersion>\n" and "Metrics Version: <kVersion>\n".
std::string version_line();
std::string metrics_version_line();

// The two one-shot modes that do real work; both must be set.
struct OneShotModes {
  std::function<void()> print_process_table;  // the process memory table mode
  std::function<void()> take_sample;          // one CPU and memory sample with its file updates
};

// Parses `argv` (the program name first, as invoked; may be empty) and runs
// whatever the command line asks short of the daemon, writing through the
// unbuffered standard output and error. Returns the exit status when the
// program should end now (0 after a mode or -h, kOptionErrorStatus after an
// option error), or nothing when no option is set and the daemon start is next.
std::optional<int> run_command_line(std::span<const char* const> argv, const OneShotModes& modes);

}  // namespace loadscope
