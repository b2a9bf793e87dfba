#include "loadscope/readiness.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "common/duration.h"
#include "common/process_start.h"
#include "loadscope/pid_file.h"

namespace loadscope {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// More than the copy's failure text ever takes; what comes beyond is dropped.
constexpr size_t kReportLimit = 4096;

int milliseconds_left(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads what the copy sends over the channel into `report` until it lets go
// of its end: end of data, or a reset when it left settings unread. False
// at the deadline.
bool read_until_let_go(int channel, Clock::time_point deadline, std::string& report) {
  char buffer[512];
  for (;;) {
    pollfd watched{channel, POLLIN, 0};
    int ready = ::poll(&watched, 1, milliseconds_left(deadline));
    if (ready == 0) return false;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;  // cannot wait: look at the copy now
    }
    ssize_t got = ::read(channel, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return true;
    size_t room = kReportLimit - std::min(kReportLimit, report.size());
    report.append(buffer, std::min(room, static_cast<size_t>(got)));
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

std::string await_background_set_up(const BackgroundCopy& copy, std::chrono::milliseconds limit) {
  Clock::time_point deadline = Clock::now() + limit;
  std::string reported;
  if (read_until_let_go(copy.channel, deadline, reported) && copy.settings_handed_over &&
      pid_file_names_copy(copy)) {
    return "";
  }
  std::string failure = describe(reap(copy.pid, deadline), limit);
  return reported.empty() ? failure : failure + ": " + reported;
}

}  // namespace loadscope
