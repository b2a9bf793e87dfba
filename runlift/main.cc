// runlift: upgrades the appliance's PHP runtime from 7.3 to 7.4. Runs as
// root, takes no arguments; the download server and the archive's expected
// digest come from RUNLIFT_SERVER and RUNLIFT_ARCHIVE_SHA256 or the build.
#include <csignal>

#include "common/log.h"
#include "common/standard_streams.h"
#include "runlift/command_runner.h"
#include "runlift/sequence.h"
#include "runlift/settings.h"

int main() {
  // Started with a standard descriptor closed, the archive or the progress
  // file would be opened there and receive the log lines.
  if (!common::open_closed_standard_descriptors()) {
    common::log_fatal("cannot open /dev/null on a closed standard descriptor");
  }
  // The web interface reads our output through pipes that may close before
  // the run ends: a write to them then fails, and the upgrade goes on. The
  // commands the run starts get the default action back.
  std::signal(SIGPIPE, SIG_IGN);
  runlift::ProcessRunner runner;
  const runlift::SequenceContext context{.runner = runner, .settings = runlift::read_settings()};
  if (auto failed = runlift::run_upgrade(context)) common::log_fatal(failed->log_text);
  return 0;
}
