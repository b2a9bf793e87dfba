#include "runlift/download_monitor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/log.h"
#include "common/output.h"
#include "common/text.h"
#include "runlift/constants.h"
#include "runlift/progress.h"

namespace runlift {
namespace {

// Ends the download from the monitor; the partial file at `path` goes, as on
// any failed download.
[[noreturn]] void fail_monitor(const std::string& progress_directory, const std::string& path,
                               const std::string& error) {
  claim_download_failure();
  ::unlink(path.c_str());
  BuildProgressIn(progress_directory, kFailurePercent, error, kProgressFileName);
  common::log_line(error);
  // The download thread is still running: end at once, without running the
  // process's exit handlers underneath it.
  std::_Exit(1);
}

std::string system_error(const char* operation, const std::string& path) {
  return std::string(operation) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

void claim_download_failure() {
  static std::atomic<bool> claimed{false};
  if (!claimed.exchange(true)) return;
  // Stop signals are blocked in every thread (they arrive through a
  // descriptor), so this sleeps until the first failure ends the process.
  for (;;) ::pause();
}

std::string percent_line(std::int64_t size, std::int64_t expected_size) {
  if (size == 0) size = 1;
  double percent = static_cast<double>(size) / static_cast<double>(expected_size) * 100;
  return common::format_fixed(percent, 0) + "%\n";
}

void PrintDownloadPercent(DoneSignal& done, const std::string& path, std::int64_t expected_size,
                          const std::string& progress_directory) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_monitor(progress_directory, path, system_error("open", path));
  while (!done.try_receive().has_value()) {
    struct stat status;
    if (::fstat(fd, &status) != 0)
      fail_monitor(progress_directory, path, system_error("stat", path));
    common::print_stdout(percent_line(status.st_size, expected_size));
    std::this_thread::sleep_for(kMonitorPeriod);
  }
  ::close(fd);
}

void PrintDownloadPercent(DoneSignal& done, const std::string& path, std::int64_t expected_size) {
  PrintDownloadPercent(done, path, expected_size, std::string(kProgressDirectory));
}

}  // namespace runlift
