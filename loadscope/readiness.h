// The starting process's wait for the background copy: it returns only once
// the copy has written its id into the pid file, so that whoever started the
// daemon (systemd reading the pid file, a script) finds the file filled in.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace loadscope {

// What the starting process holds of a background copy it has just started.
struct BackgroundCopy {
  pid_t pid = -1;
  int settings_pipe = -1;  // the write end; the copy reads the other end on descriptor 0;
                           // -1 when the settings could not be handed over
  int pid_fd = -1;         // the locked pid file, shared with the copy
  std::string pid_path;
  std::string log_path;    // the copy's standard output and standard error
  off_t log_start = 0;     // the log's size before the copy started
};

// Waits until the copy has closed its end of the settings pipe, which it does
// right after writing its id into the pid file (it puts /dev/null on its
// standard input then), or when it ends; without the pipe, only for its end.
// Returns an empty text when the pid
// file, still under its path, holds the copy's id. Otherwise the copy ended
// during its set-up (or was killed here after `limit`), has been reaped, and
// the text says what happened, with the last line the copy logged.
std::string await_background_set_up(const BackgroundCopy& copy, std::chrono::milliseconds limit);

// The message of the last line appended to the log at `path` since `start`,
// without the logger's time stamp and an "Unable to run: " prefix; empty when
// nothing was appended or the log cannot be read.
std::string last_logged_message(const std::string& path, off_t start);

}  // namespace loadscope
