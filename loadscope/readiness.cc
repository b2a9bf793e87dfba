#include "loadscope/readiness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "common/duration.h"
#include "common/log_line.h"
#include "common/process_start.h"
#include "common/regular_file.h"
#include "common/unique_fd.h"
#include "loadscope/pid_file.h"

namespace loadscope {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Enough of the log's end for the copy's last line.
constexpr off_t kLogTail = 4096;
constexpr std::string_view kUnableToRun = "Unable to run: ";

int milliseconds_left(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until no process reads the pipe any more: poll reports POLLERR on a
// pipe's write end once every read end is closed. False at the deadline.
bool wait_until_unread(int pipe_fd, Clock::time_point deadline) {
  for (;;) {
    pollfd watched{pipe_fd, 0, 0};
    int ready = ::poll(&watched, 1, milliseconds_left(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // cannot wait: look at the copy now
  }
}

bool pid_file_names_copy(const BackgroundCopy& copy) {
  char content[32];
  ssize_t length = ::pread(copy.pid_fd, content, sizeof content, 0);
  return length > 0 &&
         std::string_view(content, static_cast<size_t>(length)) == std::to_string(copy.pid) &&
         names_same_file(copy.pid_fd, copy.pid_path);
}

struct End {
  int status = -1;  // wait status; -1 when it could not be had
  bool killed_here = false;
};

// Reaps `pid`, killing it when it has not ended by `deadline`. The status
// stays -1 for a process that is not our child to wait for.
End reap(pid_t pid, Clock::time_point deadline) {
  End end;
  while (common::reap_child(pid, common::ReapMode::kIfEnded, end.status) ==
         common::ChildState::kRunning) {
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      end.killed_here = true;
      common::reap_child(pid, common::ReapMode::kWait, end.status);
      return end;
    }
    std::this_thread::sleep_for(10ms);
  }
  return end;
}

std::string describe(const End& end, std::chrono::milliseconds limit) {
  if (end.killed_here) {
    return "background process did not finish its set-up within " + common::format_duration(limit) +
           " and was killed";
  }
  if (end.status != -1 && WIFEXITED(end.status)) {
    return "background process exited with status " + std::to_string(WEXITSTATUS(end.status)) +
           " during its set-up";
  }
  if (end.status != -1 && WIFSIGNALED(end.status)) {
    return "background process was killed by signal " + std::to_string(WTERMSIG(end.status)) +
           " (" + strsignal(WTERMSIG(end.status)) + ") during its set-up";
  }
  return "background process ended during its set-up";
}

}  // namespace

std::string last_logged_message(const std::string& path, off_t start) {
  // Opened apart from the copy's descriptor, which is write-only; where it
  // stands, as the starting process opened it.
  common::RegularFile log = common::open_regular_at(AT_FDCWD, path, O_RDONLY);
  int fd = log.fd.get();
  const struct stat& status = log.status;
  if (log.lookup != common::FileLookup::kRegular || status.st_size <= start) return "";
  off_t from = std::max(start, status.st_size - kLogTail);
  std::string tail(static_cast<size_t>(status.st_size - from), '\0');
  ssize_t length = ::pread(fd, tail.data(), tail.size(), from);
  if (length <= 0) return "";
  std::string_view text(tail.data(), static_cast<size_t>(length));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  size_t line_start = text.rfind('\n');
  if (line_start != std::string_view::npos) text.remove_prefix(line_start + 1);
  if (std::optional<common::LogLine> line = common::parse_log_line(text)) text = line->message;
  if (text.starts_with(kUnableToRun)) text.remove_prefix(kUnableToRun.size());
  return std::string(text);
}

std::string await_background_set_up(const BackgroundCopy& copy, std::chrono::milliseconds limit) {
  Clock::time_point deadline = Clock::now() + limit;
  if (copy.settings_pipe >= 0 && wait_until_unread(copy.settings_pipe, deadline) &&
      pid_file_names_copy(copy)) {
    return "";
  }
  std::string failure = describe(reap(copy.pid, deadline), limit);
  std::string reported = last_logged_message(copy.log_path, copy.log_start);
  return reported.empty() ? failure : failure + ": " + reported;
}

}  // namespace loadscope
