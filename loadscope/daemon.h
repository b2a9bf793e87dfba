// The daemon start: the starting process re-executes the program as a
// detached background copy that holds the locked pid file; the background
// copy completes its own set-up.
#pragma once

#include <sys/types.h>

#include <string>

#include "common/unique_fd.h"
#include "loadscope/daemon_settings.h"

namespace loadscope {

// The pid file that the background copy holds locked for its whole life.
struct HeldPidFile {
  common::UniqueFd fd;
  std::string path;
};

struct DaemonStart {
  enum class Outcome {
    kStarted,     // the starting process: the background copy is running
    kBackground,  // the background copy: set up, the loop comes next
    kFailed,
  };
  Outcome outcome = Outcome::kFailed;
  pid_t background_pid = -1;         // with kStarted
  std::string failure;               // with kFailed
  bool lock_held_elsewhere = false;  // with kFailed: another daemon runs
  HeldPidFile pid_file;              // with kBackground
};

// In a process without the background marker: locks the pid file, opens the
// log file (both where they stand, never through a symbolic link, and only
// when they are regular files: common/regular_file.h) and starts the program again with the
// argument vector
// "[loadscope]", in a new session, with exactly these descriptors: 0 the
// settings pipe, 1 and 2 the log file (appending), 3 /dev/null, 4 the locked
// pid file. Writes the settings into the pipe and returns the child's pid
// once the child has written it into the pid file, so that the file names
// the daemon when the starting process ends. When the log file cannot be
// opened, the pipe cannot be made, the child cannot be started, or it ends (or is killed after
// settings.set_up_timeout) before its id is in the file, the pid file is unlocked and deleted and
// the failure says what the child reported in its log.
//
// In the background copy (marker set to "1"): reads the settings from
// standard input, writes its pid into the pid file on descriptor 4, puts
// /dev/null on standard input, sets the umask and returns the pid file in
// `pid_file`. When standard input cannot be replaced, the pid file is
// unlocked and deleted.
DaemonStart start_daemon(const DaemonSettings& settings);

// In the background copy after a successful start, with the pid file that
// start_daemon returned: unlocks, deletes and closes it. Does nothing with
// an empty one (elsewhere), or when called again.
void release_pid_file(HeldPidFile& pid_file);

}  // namespace loadscope
