// The upgrade of the appliance's PHP runtime from 7.3 to 7.4, as one pass of
// stages: clean-up of an earlier run's leftovers, the release test, the
// archive download and its verification, the copy of the prepared runtime
// over the system directories, the appliance's set-up scripts and service
// restart, then the apt holds and purges. Each stage is announced by a
// progress record for the web interface; every system change is a command
// run as `/bin/bash -c "<command>"`. The first failure ends the pass, and
// nothing an earlier stage changed is undone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "runlift/command_runner.h"
#include "runlift/download.h"
#include "runlift/settings.h"

namespace runlift {

// Fetches `url` into `directory` (which ends with "/"), under the name of the
// URL's last element. Returns the failure, if any, which the pass then
// records, logs and ends with.
using DownloadFunction = std::function<std::optional<DownloadFailure>(
    const std::string& url, const std::string& directory)>;

// Records one progress record for the web interface.
using ProgressFunction = std::function<void(std::int64_t percent, std::string_view text)>;

struct SequenceContext {
  // Runs every command of the pass, one at a time.
  CommandRunner& runner;
  Settings settings;
  // Prefix of every path the pass itself looks at, removes, creates or has
  // the archive stored in; empty for the real system, a temporary tree in
  // tests. The commands always name the real paths.
  std::string root{};
  DownloadFunction download = [](const std::string& url, const std::string& directory) {
    return DownloadFile(url, directory);
  };
  // Empty: the records replace "upgrade.php47.progress" in the web
  // interface's log directory under `root`.
  ProgressFunction progress{};
};

// Why the pass ended early: the text of the final progress record (110;
// empty when the record stays as it is) and the line to log as fatal, with
// the status the process ends with.
struct SequenceFailure {
  std::string progress_text;
  std::string log_text;
  int exit_status = 1;
};

// Runs the stages in order. On the first failure it writes progress 110 with
// the failure's text and returns the failure, leaving the fatal log line and
// the exit status (1; 2 for a failure inside the download, 1 for one of its
// monitor) to the caller; later stages do not run. A stop signal
// (stop_signals.h) is such a failure: the command then running has received
// it too and has ended; the record names the signal and the status is 128
// plus its number. A stop during the final restart, once the upgrade is
// complete, leaves the record at 100. Returns nothing
// after a complete pass, whose last record is 100, whatever the final
// service restart did. Writes the OS version identifier to standard output
// with no line end, and its log lines to standard error.
std::optional<SequenceFailure> run_upgrade(const SequenceContext& context);

}  // namespace runlift
