// Unbuffered output: every call reaches its descriptor before it returns,
// so a log file or a pipe shows each line the moment it is produced.
#pragma once

#include <string_view>

namespace common {

// Writes all of `bytes` to `fd`, retrying on short writes and EINTR.
// Returns false when the descriptor refuses the bytes (closed, full disk).
bool write_all(int fd, std::string_view bytes);

// Standard output and standard error, written at once; failures are ignored
// since nothing useful can be done about a closed terminal.
void print_stdout(std::string_view text);
void print_stderr(std::string_view text);

}  // namespace common
