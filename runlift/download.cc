#include "runlift/download.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "common/digits.h"
#include "common/duration.h"
#include "common/failure_text.h"
#include "common/log.h"
#include "common/output.h"
#include "common/path_parts.h"
#include "common/unique_fd.h"
#include "runlift/download_monitor.h"
#include "runlift/http_transfer.h"
#include "runlift/path_removal.h"
#include "runlift/stop_signals.h"

namespace runlift {
namespace {

// The failure of the download itself, or the stop that ended it.
DownloadFailure download_failure(std::string text) {
  if (int signal_number = stop_signal(); signal_number != 0) {
    return DownloadFailure{stopped_text(signal_number), stopped_exit_status(signal_number)};
  }
  return DownloadFailure{std::move(text), 2};
}

// The most a body may hold when the server announced no size: the cap, and
// no more than the space left for users on the file system of `fd`.
std::int64_t unannounced_body_limit(int fd, std::int64_t cap) {
  struct statvfs figures;
  if (::fstatvfs(fd, &figures) != 0) return cap;
  auto free_bytes = static_cast<unsigned long long>(figures.f_bavail) * figures.f_frsize;
  return free_bytes < static_cast<unsigned long long>(cap) ? static_cast<std::int64_t>(free_bytes)
                                                           : cap;
}

}  // namespace

std::string download_file_name(std::string_view url) {
  if (url.empty()) return ".";
  return std::string(common::last_path_element(url));
}

std::string parse_content_length(std::string_view value, std::int64_t* size) {
  std::string quoted = "invalid Content-Length \"" + std::string(value) + "\"";
  std::string_view digits = value;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || common::digits_at_start(digits) != digits.size()) {
    return quoted + ": not a decimal integer";
  }
  std::optional<std::int64_t> parsed =
      common::parse_digits<std::int64_t>(value, {.sign = common::Sign::kPlusOrMinus});
  if (!parsed) return quoted + ": out of range";
  *size = *parsed;
  return "";
}

std::optional<DownloadFailure> DownloadFile(const std::string& url, const std::string& directory,
                                            const DownloadSettings& settings) {
  std::string name = download_file_name(url);
  common::log_line("Downloading file " + name + " from " + url + "\n");
  std::string path = common::join_path(directory, name);
  auto start = std::chrono::steady_clock::now();

  // Exclusive creation refuses anything already there, a dangling link too.
  common::UniqueFd file(
      ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, kDownloadFileMode));
  if (!file.valid()) {
    int open_error = errno;
    std::string error = common::failure_text("open", path, open_error);
    if (open_error == EEXIST) error += foreign_owner_note(path);
    common::print_stdout(path + "\n");
    return download_failure(error);
  }
  // From here on a failed download leaves nothing in /tmp.
  auto failed = [&path](DownloadFailure failure) {
    ::unlink(path.c_str());
    return failure;
  };
  HttpLimits limits{settings.connect_timeout, settings.idle_timeout, settings.answer_timeout,
                    settings.low_speed_bytes, settings.low_speed_window};
  HttpTransfer head(url, limits);
  std::string error = head.head();
  if (!error.empty()) return failed(download_failure(error));

  std::int64_t expected_size = 0;
  error = parse_content_length(head.content_length().value_or(""), &expected_size);
  if (!error.empty()) return failed(download_failure("Head \"" + url + "\": " + error));

  DoneSignal done;
  std::optional<std::string> monitor_failure;
  std::atomic<bool> monitor_failed{false};
  std::thread monitor([&done, &monitor_failure, &monitor_failed, path, expected_size] {
    monitor_failure = PrintDownloadPercent(done, path, expected_size);
    if (monitor_failure) monitor_failed = true;
  });
  HttpTransfer get(url, limits);
  get.cancel_when(&monitor_failed);
  // A body without end must not fill /tmp: the size announced bounds it,
  // or, when none was, a cap below the free space.
  if (expected_size > 0) {
    get.limit_body(expected_size, "the announced " + std::to_string(expected_size) + " bytes");
  } else {
    std::int64_t limit = unannounced_body_limit(file.get(), settings.unannounced_body_cap);
    get.limit_body(limit, std::to_string(limit) + " bytes, the most taken when no size is announced");
  }
  error = get.get_into(file.get(), path);

  // Waits for the monitor's next turn, up to its period; returns at once
  // when the monitor has failed.
  done.send(get.bytes_written());
  monitor.join();
  if (monitor_failed) return failed(DownloadFailure{*monitor_failure, 1});
  if (!error.empty()) return failed(download_failure(error));
  common::log_line("Download completed in " +
                   common::format_duration(std::chrono::steady_clock::now() - start));
  return std::nullopt;
}

std::optional<DownloadFailure> DownloadFile(const std::string& url, const std::string& directory) {
  return DownloadFile(url, directory, DownloadSettings{});
}

}  // namespace runlift
