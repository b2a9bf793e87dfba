// loadscope: a one-shot mode chosen by an option, or the metrics daemon.
#include <exception>

#include "common/log.h"
#include "common/standard_streams.h"
#include "loadscope/daemon.h"
#include "loadscope/dispatch.h"
#include "loadscope/history/days_bound.h"
#include "loadscope/main_loop.h"
#include "loadscope/process_report.h"
#include "loadscope/sampler.h"

namespace {

// Unlocks and deletes the pid file however the loop is left.
class PidFileRelease {
 public:
  explicit PidFileRelease(loadscope::HeldPidFile& pid_file) : pid_file_(pid_file) {}
  PidFileRelease(const PidFileRelease&) = delete;
  PidFileRelease& operator=(const PidFileRelease&) = delete;
  ~PidFileRelease() { loadscope::release_pid_file(pid_file_); }

 private:
  loadscope::HeldPidFile& pid_file_;
};

int run_in_background(loadscope::HeldPidFile& pid_file) {
  try {
    PidFileRelease release(pid_file);
    loadscope::mainLoop();
  } catch (const std::exception& failure) {
    common::log_line(std::string("loadscope: ") + failure.what());
  } catch (...) {
    common::log_line("loadscope: unknown failure");
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // With a standard descriptor closed, a file opened later (the pid file,
  // a dashboard file being written) would land there and receive the
  // output. Without /dev/null to put there, they stay as they are.
  common::open_closed_standard_descriptors();
  std::optional<int> status = loadscope::run_command_line(
      {argv, static_cast<size_t>(argc)},
      {[] { loadscope::processes_list(true); },
       [] {
         // A single sample: nothing to remember for a next one.
         loadscope::HistoryState histories{loadscope::history_bound_from_environment(), false};
         loadscope::ParseSystem(histories);
       }});
  if (status) return *status;

  loadscope::DaemonStart start = loadscope::start_daemon(loadscope::default_daemon_settings());
  switch (start.outcome) {
    case loadscope::DaemonStart::Outcome::kStarted:
      return 0;
    case loadscope::DaemonStart::Outcome::kBackground:
      return run_in_background(start.pid_file);
    case loadscope::DaemonStart::Outcome::kFailed:
      common::log_line("Unable to run: " + start.failure);
      // Another daemon already running is no failure to a caller that starts
      // the daemon without checking first; anything else is.
      return start.lock_held_elsewhere ? 0 : 1;
  }
  return 1;
}
