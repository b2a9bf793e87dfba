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
  int channel = -1;  // the settings channel; the copy has the other end on descriptor 0
  bool settings_handed_over = false;  // false when writing them into the channel failed
  int pid_fd = -1;                    // the locked pid file, shared with the copy
  std::string pid_path;
};

// Waits until the copy has let go of its end of the settings channel, which
// it does right after writing its id into the pid file (it puts /dev/null on
// its standard input then), or when it ends, and takes what the copy sent
// back over the channel meanwhile: the text of a failed set-up.
// Returns an empty text when the settings were handed over and the pid
// file, still under its path, holds the copy's id. Otherwise the copy ended
// during its set-up (or was killed here after `limit`), has been reaped, and
// the text says what happened, followed by ": " and the text the copy sent,
// if it sent one.
std::string await_background_set_up(const BackgroundCopy& copy, std::chrono::milliseconds limit);

}  // namespace loadscope
