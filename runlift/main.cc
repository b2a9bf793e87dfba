// runlift: upgrades the appliance's PHP runtime from 7.3 to 7.4. Runs as
// root, takes no arguments; the download server and the archive's expected
// digest come from RUNLIFT_SERVER and RUNLIFT_ARCHIVE_SHA256 or the build.
#include "common/log.h"
#include "runlift/command_runner.h"
#include "runlift/sequence.h"
#include "runlift/settings.h"

int main() {
  runlift::ProcessRunner runner;
  const runlift::SequenceContext context{.runner = runner, .settings = runlift::read_settings()};
  if (auto failed = runlift::run_upgrade(context)) common::log_fatal(failed->log_text);
  return 0;
}
