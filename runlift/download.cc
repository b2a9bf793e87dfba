#include "runlift/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "common/duration.h"
#include "common/log.h"
#include "common/output.h"
#include "runlift/download_monitor.h"
#include "runlift/http_transfer.h"
#include "runlift/path_removal.h"
#include "runlift/progress.h"
#include "runlift/stop_signals.h"

namespace runlift {
namespace {

// Closes the destination file on every way out of DownloadFile.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { ::close(fd_); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Ends the download; `partial`, when not empty, is the destination file this
// call created, which goes so that a failed download leaves nothing in /tmp.
[[noreturn]] void fail_download(const DownloadSettings& settings, const std::string& error,
                                const std::string& partial = "") {
  claim_download_failure();
  if (!partial.empty()) ::unlink(partial.c_str());
  // A transfer that a stop signal ended is recorded as the stop.
  int signal_number = stop_signal();
  std::string text = signal_number != 0 ? stopped_text(signal_number) : error;
  BuildProgressIn(settings.progress_directory, kFailurePercent, text, kProgressFileName);
  common::print_stderr(error + "\n");
  // The monitor thread may be running: end at once, without exit handlers.
  // The kernel closes the file and the connections.
  std::_Exit(signal_number != 0 ? stopped_exit_status(signal_number) : 2);
}

}  // namespace

std::string download_file_name(std::string_view url) {
  if (url.empty()) return ".";
  size_t end = url.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  std::string_view trimmed = url.substr(0, end + 1);
  size_t slash = trimmed.rfind('/');
  return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::string parse_content_length(std::string_view value, std::int64_t* size) {
  std::string quoted = "invalid Content-Length \"" + std::string(value) + "\"";
  std::string_view digits = value;
  bool negative = false;
  if (digits.starts_with('+') || digits.starts_with('-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return quoted + ": not a decimal integer";
  }
  std::uint64_t magnitude = 0;
  auto result = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  constexpr std::uint64_t kLargest = std::numeric_limits<std::int64_t>::max();
  if (result.ec == std::errc::result_out_of_range || magnitude > kLargest + (negative ? 1 : 0)) {
    return quoted + ": out of range";
  }
  *size =
      negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return "";
}

void DownloadFile(const std::string& url, const std::string& directory,
                  const DownloadSettings& settings) {
  std::string name = download_file_name(url);
  common::log_line("Downloading file " + name + " from " + url + "\n");
  std::string path = directory + "/" + name;
  auto start = std::chrono::steady_clock::now();

  // Exclusive creation refuses anything already there, a dangling link too.
  int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, kDownloadFileMode);
  if (fd < 0) {
    int open_error = errno;
    std::string error = "open " + path + ": " + std::strerror(open_error);
    if (open_error == EEXIST) error += foreign_owner_note(path);
    common::print_stdout(path + "\n");
    fail_download(settings, error);
  }
  // Declared in this order so that they close as GET response, HEAD
  // response, file.
  FileDescriptor file(fd);
  HttpLimits limits{settings.connect_timeout, settings.idle_timeout, settings.answer_timeout};
  HttpTransfer head(url, limits);
  std::string error = head.head();
  if (!error.empty()) fail_download(settings, error, path);

  std::int64_t expected_size = 0;
  error = parse_content_length(head.content_length().value_or(""), &expected_size);
  if (!error.empty()) fail_download(settings, "Head \"" + url + "\": " + error, path);

  DoneSignal done;
  std::thread monitor([&done, path, expected_size, directory = settings.progress_directory] {
    PrintDownloadPercent(done, path, expected_size, directory);
  });
  HttpTransfer get(url, limits);
  // The size is known in advance: a body without end must not fill /tmp.
  get.limit_body(expected_size);
  error = get.get_into(file.get(), path);
  if (!error.empty()) fail_download(settings, error, path);

  // Waits for the monitor's next turn, up to its period.
  done.send(get.bytes_written());
  monitor.join();
  common::log_line("Download completed in " +
                   common::format_duration(std::chrono::steady_clock::now() - start));
}

void DownloadFile(const std::string& url, const std::string& directory) {
  DownloadFile(url, directory, DownloadSettings{});
}

}  // namespace runlift
