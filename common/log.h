// The programs' logger: one line per message on standard error, in the form
//   2024/03/05 14:07:09 message
// (local time), with a line feed added unless the message ends with one.
// Each line goes out in a single write, so concurrent writers never interleave
// inside a line.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace common {

// The full line for `message` as logged at `when` (local time).
std::string format_log_line(std::string_view message, std::time_t when);

void log_line(std::string_view message);

// From now on every line is also appended, in the same single write, to the
// file open on `fd` (opened with O_APPEND), which the logger then owns and
// keeps open until the process ends. A failed write there is ignored.
// Call it before any other thread logs.
void copy_log_lines_to(int fd);

// Logs `message` like log_line, then ends the process with status 1.
[[noreturn]] void log_fatal(std::string_view message);

}  // namespace common
