/*
 * Polls the destination file's size on a second thread and prints its share of the expected size
 * each period, until the download offers a value on the done signal.
 */
#include "runlift/download_monitor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/failure_text.h"
#include "common/output.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "runlift/constants.h"

namespace runlift {
std::string percent_line(std::int64_t size, std::int64_t expected_size) {
  // An empty file counts as one byte, so 0 of 3 prints "33%" just like 1 of 3.
  if (size == 0) size = 1;
  double percent = static_cast<double>(size) / static_cast<double>(expected_size) * 100;
  return common::format_fixed(percent, 0) + "%\n";
}

std::optional<std::string> PrintDownloadPercent(DoneSignal& done, const std::string& path,
                                                std::int64_t expected_size) {
  common::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::optional<std::string> failure;
  if (!file.valid()) failure = common::failure_text("open", path, errno);
  // A value already waiting ends the loop before any line is printed, so a copy that finished
  // before the first check prints nothing.
  while (!failure && !done.try_receive().has_value()) {
    struct stat status;
    if (::fstat(file.get(), &status) != 0) {
      failure = common::failure_text("stat", path, errno);
      break;
    }
    common::print_stdout(percent_line(status.st_size, expected_size));
    std::this_thread::sleep_for(kMonitorPeriod);
  }
  // The loop no longer takes values, so closing lets a sender blocked in send return at once.
  if (failure) done.close();
  return failure;
}

}  // namespace runlift
