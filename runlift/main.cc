// runlift: upgrades the appliance's PHP runtime from 7.3 to 7.4. Runs as
// root. Without arguments it runs the upgrade; -check looks at the upgrade's
// preconditions and changes nothing; -help prints the usage text. The
// download server and the archive's expected digest come from RUNLIFT_SERVER
// and RUNLIFT_ARCHIVE_SHA256 or the build.
#include <sys/prctl.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "common/output.h"
#include "common/standard_streams.h"
#include "runlift/command_line.h"
#include "runlift/command_runner.h"
#include "runlift/constants.h"
#include "runlift/precondition_check.h"
#include "runlift/run_lock.h"
#include "runlift/run_log.h"
#include "runlift/sequence.h"
#include "runlift/settings.h"
#include "runlift/stop_grace.h"
#include "runlift/stop_signals.h"

namespace {

int check() {
  runlift::CheckContext context{.settings = runlift::read_settings()};
  const char* search_path = std::getenv("PATH");
  context.search_path = search_path != nullptr ? search_path : "";
  bool all_hold = true;
  // Each line as soon as its check is done: a slow server shows as the
  // archive's line not yet printed.
  context.on_verdict = [&all_hold](const runlift::Verdict& verdict) {
    common::print_stdout(runlift::verdict_line(verdict));
    all_hold = all_hold && verdict.holds;
  };
  runlift::check_preconditions(context);
  return all_hold ? 0 : 1;
}

int upgrade() {
  // Standard error goes to the web interface, which keeps nothing: the admin
  // reads what a run did in the log file.
  std::string log_error = runlift::copy_log_to_file(std::string(runlift::kLogPath));
  if (!log_error.empty()) common::log_line("Not logging to a file: " + log_error);
  // From here on a stop signal is read where the run waits, never handled
  // asynchronously; every thread started later inherits the blocked set.
  std::string error = runlift::receive_stop_signals();
  if (!error.empty()) common::log_fatal("Unable to run: " + error);
  // Held until the process ends, before the clean-up, so that a second run
  // changes nothing, the progress file included.
  const std::string lock_path(runlift::kLockPath);
  runlift::RunLock lock = runlift::take_run_lock(lock_path);
  if (lock.busy) {
    std::string holder = runlift::lock_holder(lock.fd.get());
    common::log_fatal("Unable to run: another runlift is running (" +
                      (holder.empty() ? "another process" : holder) + " holds " + lock_path + ")");
  }
  if (!lock.error.empty()) common::log_fatal("Unable to run: " + lock.error);
  // A run killed outright leaves the command it ran behind; none starts
  // beside it.
  std::string left_running = runlift::command_still_running(lock.fd.get());
  if (!left_running.empty()) {
    common::log_fatal("Unable to run: a command of an earlier runlift is still running (" +
                      left_running + ")");
  }

  // Whatever a command leaves behind becomes our child when its parent ends,
  // so that a stop can wait for it and reap it (command_runner.h).
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    common::log_fatal("Unable to run: cannot become a child subreaper");
  }
  runlift::StopGrace grace =
      runlift::stop_grace_from(std::getenv(std::string(runlift::kStopGraceVariable).c_str()));
  if (!grace.complaint.empty()) common::log_line(grace.complaint);
  // The runner records in the lock file which command runs.
  runlift::ProcessRunner runner(lock.fd.get(), grace.period);
  const runlift::SequenceContext context{.runner = runner, .settings = runlift::read_settings()};
  std::optional<runlift::SequenceFailure> failed = runlift::run_upgrade(context);
  if (!failed) return 0;
  common::log_line(failed->log_text);
  return failed->exit_status;
}

}  // namespace

int main(int argc, char** argv) {
  // Started with a standard descriptor closed, the archive or the progress
  // file would be opened there and receive the log lines.
  if (!common::open_closed_standard_descriptors()) {
    common::log_fatal("cannot open /dev/null on a closed standard descriptor");
  }
  std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  runlift::Mode mode = runlift::parse_command_line(arguments);
  if (mode == runlift::Mode::kUsageError) {
    common::print_stderr(runlift::usage_text());
    return 2;
  }
  if (mode == runlift::Mode::kHelp) {
    common::print_stdout(runlift::usage_text());
    return 0;
  }
  // Whatever mask the caller passes on (a web server or a cron job may pass
  // 000, a hardened shell 077), the run and its commands use 022.
  ::umask(runlift::kRunUmask);
  // The web interface reads our output through pipes that may close before
  // the run ends: a write to them then fails, and the upgrade goes on. The
  // commands the run starts get the default action back.
  std::signal(SIGPIPE, SIG_IGN);
  // Past a file-size limit (ulimit -f) a write fails with EFBIG and the run
  // records the failure, instead of being killed without a record.
  std::signal(SIGXFSZ, SIG_IGN);
  return mode == runlift::Mode::kCheck ? check() : upgrade();
}
