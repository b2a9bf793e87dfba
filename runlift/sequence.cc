#include "runlift/sequence.h"

#include <string>

#include "common/log.h"
#include "common/output.h"
#include "runlift/archive_check.h"
#include "runlift/archive_listing.h"
#include "runlift/constants.h"
#include "runlift/file_tests.h"
#include "runlift/os_release.h"
#include "runlift/path_removal.h"
#include "runlift/progress.h"
#include "runlift/stop_signals.h"

namespace runlift {
namespace {

using Outcome = std::optional<SequenceFailure>;

// Joins the constants' views and the texts built from them (std::string
// gains a + for views only in C++26).
std::string operator+(std::string_view a, std::string_view b) {
  std::string joined(a);
  joined += b;
  return joined;
}

// The line handed to the runner, which splits it into /bin/bash, -c and the
// command (no command of the upgrade holds a double quote).
std::string shell_command_line(std::string_view command) {
  return kShell + " -c \"" + command + "\"";
}

SequenceFailure failure(std::string text) { return SequenceFailure{text, text}; }

// A stop signal that has come ends the run here, naming it.
Outcome stopped() {
  int signal_number = stop_signal();
  if (signal_number == 0) return std::nullopt;
  std::string text = stopped_text(signal_number);
  return SequenceFailure{text, text, stopped_exit_status(signal_number)};
}

// The report of a failed command: "Error <name>" as the progress text, and
// the same with the result code and what the command printed for the log.
SequenceFailure command_failure(std::string_view name, int result_code, const OutputList& output) {
  return SequenceFailure{"Error " + name, "Error " + name + " with code " +
                                              std::to_string(result_code) + " " +
                                              format_output_list(output)};
}

// One pass of the upgrade. All commands share one output list and one result
// code, which the failure reports read.
class UpgradeSequence {
 public:
  explicit UpgradeSequence(const SequenceContext& context) : context_(context) {}

  Outcome run() {
    if (Outcome failed = prepare()) return failed;
    if (Outcome failed = fetch()) return failed;
    if (Outcome failed = install()) return failed;
    if (Outcome failed = update_packages()) return failed;
    return finish();
  }

  void progress(std::int64_t percent, std::string_view text) const {
    if (context_.progress) {
      context_.progress(percent, text);
    } else {
      BuildProgressIn(at(kProgressDirectory), percent, text, kProgressFileName);
    }
  }

 private:
  // Where the pass itself finds `path`: under the context's root.
  std::string at(std::string_view path) const { return context_.root + path; }

  // Start, clean-up and release test.
  Outcome prepare() {
    common::log_line("Starting Process");
    progress(10, kStartingText);
    if (Outcome failed = clean_up()) return failed;
    if (Outcome failed = stopped()) return failed;

    std::string version_id = read_version_id(at(kOsRelease));
    common::print_stdout(version_id);
    // A text comparison: "10", "9.1" and an unknown (empty) release all pass.
    if (version_id == kRefusedVersionId) return failure(std::string(kReleaseRefusedText));
    return std::nullopt;
  }

  // Leftovers of an earlier run go, and whatever else stands at the scratch
  // paths in /tmp, a directory at the archive's path too (another user's
  // would otherwise fail every download). Only the creation of a fresh
  // extraction directory matters: a removal that failed shows up there, or
  // later as a download that cannot create its file.
  Outcome clean_up() {
    if (is_file(at(kAptSourceList))) remove_unless_directory(at(kAptSourceList));
    remove_tree(at(kArchivePath));
    remove_tree(at(kExtractionDirectory));
    std::string error = create_new_directory(at(kExtractionDirectory));
    if (!error.empty()) {
      // The reason may name only a directory above it.
      return failure("Cannot create the extraction directory " + at(kExtractionDirectory) + ": " +
                     error);
    }
    return std::nullopt;
  }

  // Download and verification. The server is checked here rather than at
  // start so that the clean-up and the release test come first whatever the
  // settings, as they do on a run that fails later.
  Outcome fetch() {
    std::string bad_server = check_server(context_.settings);
    if (!bad_server.empty()) return failure(bad_server);

    if (Outcome failed = stopped()) return failed;
    progress(20, kDownloadingText);
    if (std::optional<DownloadFailure> failed =
            context_.download(archive_url(context_.settings.server), at(kDownloadDirectory))) {
      return SequenceFailure{failed->text, failed->text, failed->exit_status};
    }

    // Nothing is unpacked from an archive that is not the expected one.
    std::string bad_archive = check_archive(at(kArchivePath), context_.settings.archive_digest);
    if (Outcome failed = stopped()) return failed;
    if (!bad_archive.empty()) return failure(bad_archive);
    return std::nullopt;
  }

  // Extraction up to the removal of the scratch data.
  Outcome install() {
    progress(30, kExtractingText);
    common::log_line("Executing tar -xf " + kArchivePath);
    // Reports name the command as the plain "tar -xf" it is in effect.
    const std::string unpack = "tar -xf " + kArchivePath + " -C " + kExtractionDirectory;
    if (Outcome failed = run_reporting(kListCommandPrefix + kArchivePath, unpack)) return failed;
    std::string refused = refused_archive_member(output_, kArchivePath);
    if (!refused.empty()) return failure(refused);
    if (Outcome failed = run_reporting(kUnpackCommandPrefix + unpack.substr(4), unpack))
      return failed;

    progress(35, kInstallingText);
    for (std::string_view directory : kRuntimeDirectories) {
      // The directory starts with a slash: the source reads /tmp/php//usr/include/*.
      common::log_line("Copy folder  " + kExtractionDirectory + directory + " to " + directory);
      std::string copy = "cp -rf " + kExtractionDirectory + directory + "/* " + directory + "/";
      if (Outcome failed = run_listed(copy)) return failed;
    }

    if (!is_file(at(kInterpreter))) return failure(kInterpreter + " not exist");
    if (Outcome failed =
            announce_and_run(kLinkProgram + " -sf " + kInterpreter + " " + kPhpCommand))
      return failed;

    for (std::string_view directory : kObsoleteDirectories) {
      if (!is_directory(at(directory))) continue;
      common::log_line("Deleting folder " + directory);
      if (Outcome failed = run_listed("rm -rf " + directory + " || true")) return failed;
    }

    if (Outcome failed = announce_and_run("php " + kPamSetupScript)) return failed;
    if (Outcome failed = announce_and_run("php " + kPhpIniSetupScript)) return failed;
    common::log_line("Executing " + restart_command());
    if (Outcome failed = run_fixed(restart_command())) return failed;

    common::log_line("Removing folder " + kExtractionDirectory);
    if (Outcome failed = run_fixed("rm -rf " + kExtractionDirectory)) return failed;
    common::log_line("Removing file " + kArchivePath);
    return run_fixed("rm -rf " + kArchivePath);
  }

  // The apt stages. The newer-runtime holds end in "|| true" (a pattern apt
  // does not know is no reason to stop); the unholds, purges and old-runtime
  // holds do not, so apt's refusal ends the run.
  Outcome update_packages() {
    progress(55, kUninstallingText);
    for (std::string_view entry : kNewerRuntimeHolds) {
      common::log_line("Executing apt-mark hold " + entry);
      if (Outcome failed = run_listed("apt-mark hold " + entry + " || true")) return failed;
    }

    progress(65, kUninstallingText);
    for (std::string_view package : kPurgedPackages) {
      common::log_line("Executing apt-mark unhold " + package);
      if (Outcome failed = run_listed("apt-mark unhold " + package + " >/dev/null 2>&1"))
        return failed;
      std::string purge = "DEBIAN_FRONTEND=noninteractive apt-get purge -yqq " + package;
      common::log_line("Executing " + purge);
      if (Outcome failed = run_listed(purge)) return failed;
    }

    progress(75, kUninstallingText);
    for (std::string_view package : kOldRuntimeHolds) {
      common::log_line("Executing apt-mark hold " + package);
      if (Outcome failed = run_listed("apt-mark hold " + package + " >/dev/null 2>&1"))
        return failed;
    }
    return std::nullopt;
  }

  // The upgrade is complete before this restart, so its outcome is not
  // looked at, and a stop that comes during it leaves the record at 100.
  Outcome finish() {
    if (Outcome failed = stopped()) return failed;
    progress(100, kSuccessText);
    common::log_line("Done");
    run(restart_command());
    Outcome failed = stopped();
    if (failed) {
      failed->log_text += " after the upgrade was complete";
      failed->progress_text.clear();
    }
    return failed;
  }

  static std::string restart_command() { return kPhpFpmInitScript + " restart"; }

  // Runs `command` through the shell; true when it succeeded.
  bool run(std::string_view command) {
    run_command(context_.runner, shell_command_line(command), output_, result_code_);
    return result_code_ == 0;
  }

  // Runs `command` unless a stop has come; a failure names `name`. A stop
  // that comes while it runs ends the run whatever the command's result.
  Outcome run_reporting(std::string_view command, std::string_view name) {
    if (Outcome failed = stopped()) return failed;
    bool succeeded = run(command);
    if (Outcome failed = stopped()) return failed;
    if (succeeded) return std::nullopt;
    return command_failure(name, result_code_, output_);
  }

  // A command with a text of its own: a failure names the command itself.
  Outcome run_fixed(std::string_view command) { return run_reporting(command, command); }

  // A command built from a list entry: a failure names the whole line.
  Outcome run_listed(std::string_view command) {
    return run_reporting(command, shell_command_line(command));
  }

  Outcome announce_and_run(std::string_view command) {
    common::log_line("Executing " + command);
    return run_fixed(command);
  }

  const SequenceContext& context_;
  OutputList output_;
  int result_code_ = 0;
};

}  // namespace

std::optional<SequenceFailure> run_upgrade(const SequenceContext& context) {
  UpgradeSequence sequence(context);
  Outcome failed = sequence.run();
  if (failed && !failed->progress_text.empty()) {
    sequence.progress(kFailurePercent, failed->progress_text);
  }
  return failed;
}

}  // namespace runlift
