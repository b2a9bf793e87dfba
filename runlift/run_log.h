// The run's own log file, "/var/log/runlift.log": every log line of a run is
// appended to it as well as written to standard error.
#pragma once

#include <string>

namespace runlift {

// Opens `path` for appending, creating it with mode 0640 when missing, as a
// root program opens a file in a directory others may write: never through
// a symbolic link, never a FIFO or a device, and only a file that this process's user (root) owns
// and that has no other name (a hard link planted there would send the
// lines elsewhere). From then on the logger copies every line there.
// Returns an empty text, or why the file is not used.
std::string copy_log_to_file(const std::string& path);

}  // namespace runlift
