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

// Logs `message` like log_line, then ends the process with status 1.
[[noreturn]] void log_fatal(std::string_view message);

}  // namespace common
