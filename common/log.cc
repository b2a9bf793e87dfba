/*
 * Prefixes each message with a local-time stamp and writes the line to standard error and, after
 * copy_log_lines_to, to the copy descriptor as well.
 */
#include "common/log.h"

#include <atomic>
#include <cstdlib>

#include "common/output.h"

namespace common {

std::string format_log_line(std::string_view message, std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  size_t length = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp, length);
  line += message;
  if (line.back() != '\n') line += '\n';
  return line;
}

namespace {
std::atomic<int> copy_fd{-1};
}  // namespace

void copy_log_lines_to(int fd) { copy_fd = fd; }

void log_line(std::string_view message) {
  std::string line = format_log_line(message, std::time(nullptr));
  print_stderr(line);
  // The descriptor is loaded once, so the check and the write use the same value.
  if (int fd = copy_fd; fd >= 0) write_all(fd, line);
}

void log_fatal(std::string_view message) {
  log_line(message);
  std::exit(1);
}

}  // namespace common
