// Test fixture for the upgrade pass: a temporary root standing for the
// appliance, a runner that answers commands without starting any, a download
// that stores a known archive, and a transcript of everything the pass shows
// (log lines, progress records, downloads, command lines) in order, with the
// transcript of a complete pass to compare against.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/log_line.h"
#include "runlift/sequence.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_command_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/upgrade_lists.h"

namespace runlift {

// Failures read as their two texts in test messages.
inline void PrintTo(const SequenceFailure& failure, std::ostream* out) {
  *out << "{progress: \"" << failure.progress_text << "\", log: \"" << failure.log_text << "\"}";
}

}  // namespace runlift

namespace test_support {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

inline constexpr std::string_view kArchiveBytes = "prepared runtime archive\n";
inline constexpr std::string_view kArchiveDigest =
    "93f9b837f99323dd1531a9649b1ad101c93e5e9d9a25acc9f99faf499cf27947";
inline constexpr std::string_view kServer = "mirror.test:8080";
inline constexpr std::string_view kUrl =
    "http://mirror.test:8080/download/Debian10-php/7.40.tar.gz";

inline std::string shell(std::string_view command) {
  return "/bin/bash -c \"" + std::string(command) + "\"";
}

// What one pass shows to the outside, in order: its log lines ("log ..."),
// progress records ("progress 10 {starting}"), downloads and command lines
// ("run ..."). Standard output and standard error go to memory files while
// the pass runs (child_process.h); new log lines are picked up before each
// other event, so they fall into place between them.
class Transcript {
 public:
  Transcript() = default;
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;
  ~Transcript() {
    for (int fd : {out_, err_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  void begin() {
    std::fflush(stdout);
    saved_out_ = ::dup(STDOUT_FILENO);
    saved_err_ = ::dup(STDERR_FILENO);
    redirect(STDOUT_FILENO, out_, "transcript-stdout");
    redirect(STDERR_FILENO, err_, "transcript-stderr");
  }

  void end() {
    pick_up_log();
    ::dup2(saved_out_, STDOUT_FILENO);
    ::dup2(saved_err_, STDERR_FILENO);
    ::close(saved_out_);
    ::close(saved_err_);
  }

  void add(std::string event) {
    pick_up_log();
    events_.push_back(std::move(event));
  }

  const Lines& events() const { return events_; }
  std::string standard_output() const { return read_from_start(out_); }

 private:
  // Points `fd` at the memory file `*file` (made on first use), emptied.
  static void redirect(int fd, int& file, const char* name) {
    if (file < 0) file = ::memfd_create(name, MFD_CLOEXEC);
    ASSERT_GE(file, 0) << name;
    ASSERT_EQ(::ftruncate(file, 0), 0) << name;
    ASSERT_EQ(::lseek(file, 0, SEEK_SET), 0) << name;
    ::dup2(file, fd);
  }

  // Anything on standard error that is not a log line shows up as "stderr ...".
  void pick_up_log() {
    std::string err = read_from_start(err_);
    size_t end = err.rfind('\n');
    if (end == std::string::npos || end < log_read_) return;
    std::string_view fresh = std::string_view(err).substr(log_read_, end + 1 - log_read_);
    log_read_ = end + 1;
    while (!fresh.empty()) {
      std::string_view line = fresh.substr(0, fresh.find('\n'));
      fresh.remove_prefix(line.size() + 1);
      std::optional<common::LogLine> logged = common::parse_log_line(line);
      events_.push_back(logged ? "log " + std::string(logged->message)
                               : "stderr " + std::string(line));
    }
  }

  int out_ = -1;
  int err_ = -1;
  int saved_out_ = -1;
  int saved_err_ = -1;
  size_t log_read_ = 0;
  Lines events_;
};

// Writes each command line into the transcript and answers it: with a chosen
// result for one run of a command, else every run of it, else success with
// the output "earlier output" (so a report that shows an earlier command's
// output is caught).
class TranscriptRunner final : public runlift::CommandRunner {
 public:
  explicit TranscriptRunner(Transcript& transcript) : transcript_(transcript) {}

  static constexpr int kEveryRun = 0;

  // The answer to `command` (the text inside the shell line) on its
  // `occurrence`-th run, counted from 1, or on every run.
  void answer(std::string_view command, runlift::CommandResult result, int occurrence = kEveryRun) {
    if (occurrence == kEveryRun) {
      every_run_.set_result(shell(command), std::move(result));
    } else {
      one_run_[{shell(command), occurrence}] = std::move(result);
    }
  }

  runlift::CommandResult run(std::string_view command_line) override {
    return record("run ", command_line);
  }

 private:
  runlift::CommandResult record(std::string_view kind, std::string_view command_line) {
    std::string line(command_line);
    transcript_.add(std::string(kind) + line);
    auto found = one_run_.find({line, ++runs_[line]});
    return found != one_run_.end() ? found->second : every_run_.run(line);
  }

  Transcript& transcript_;
  FakeCommandRunner every_run_{runlift::CommandResult{0, {"earlier output"}}};
  std::map<std::pair<std::string, int>, runlift::CommandResult> one_run_;
  std::map<std::string, int> runs_;
};

// A temporary root for one pass: Debian 10, the interpreter in place as the
// copy would have left it, an empty /tmp, the web interface's log directory,
// and a download that stores the archive whose digest is configured.
class Appliance {
 public:
  Appliance() {
    write_file(root_ / "etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"10\"\n");
    write_file(root_ / "usr/bin/php7.4", "interpreter");
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "usr/share/orvanesuite/ressources/logs/web");
  }

  // Runs the pass; progress records go into the transcript unless
  // `record_progress` is false, when they go to the progress file.
  std::optional<runlift::SequenceFailure> run(bool record_progress = true) {
    runlift::SequenceContext context{
        .runner = runner_,
        .settings = settings_,
        .root = root_.path(),
        .download = [this](const std::string& url, const std::string& directory)
            -> std::optional<runlift::DownloadFailure> {
          transcript_.add("download " + url + " " + directory);
          if (download_failure_) return download_failure_;
          write_file(directory + "/7.40.tar.gz", kArchiveBytes);
          return std::nullopt;
        },
    };
    if (record_progress) {
      context.progress = [this](std::int64_t percent, std::string_view text) {
        transcript_.add("progress " + std::to_string(percent) + " " + std::string(text));
      };
    }
    transcript_.begin();
    std::optional<runlift::SequenceFailure> outcome = runlift::run_upgrade(context);
    transcript_.end();
    return outcome;
  }

  std::string path(std::string_view relative) const { return root_ / relative; }
  // `text` with every "<root>" replaced by the tree's path.
  std::string with_root(std::string text) const {
    for (size_t at = text.find("<root>"); at != std::string::npos; at = text.find("<root>", at))
      text.replace(at, 6, root_.path());
    return text;
  }
  std::string progress_file() const {
    return read_file(path("usr/share/orvanesuite/ressources/logs/web/upgrade.php47.progress"));
  }

  TempDir root_;
  Transcript transcript_;
  TranscriptRunner runner_{transcript_};
  runlift::Settings settings_{std::string(kServer), std::string(kArchiveDigest), ""};
  // When set, the download stores nothing and returns this failure.
  std::optional<runlift::DownloadFailure> download_failure_;
};

// The commands that list and unpack the archive.
inline constexpr const char* kArchiveListCommand =
    "TAR_OPTIONS= tar --list --verbose --numeric-owner --quoting-style=escape -f /tmp/7.40.tar.gz";
inline constexpr const char* kUnpackCommand =
    "TAR_OPTIONS= tar --no-same-owner --no-same-permissions -xf /tmp/7.40.tar.gz -C /tmp/php/";

// The transcript of a complete pass on `appliance`, where the directory test
// is true for the obsolete directories in `deleted`.
inline Lines complete_pass(const Appliance& appliance, const Lines& deleted = {}) {
  Lines pass = {
      "log Starting Process",
      "progress 10 {starting}",
      "progress 20 {downloading}...",
      "download " + std::string(kUrl) + " " + appliance.path("tmp/"),
      "progress 30 {extracting}...",
      "log Executing tar -xf /tmp/7.40.tar.gz",
      "run " + shell(kArchiveListCommand),
      "run " + shell(kUnpackCommand),
      "progress 35 {installing}...",
  };
  auto announce_and_run = [&pass](const std::string& command) {
    pass.push_back("log Executing " + command);
    pass.push_back("run " + shell(command));
  };
  for (const std::string& d : kExpectedRuntimeDirectories) {
    pass.push_back("log Copy folder  /tmp/php/" + d + " to " + d);
    pass.push_back("run " + shell("cp -rf /tmp/php/" + d + "/* " + d + "/"));
  }
  announce_and_run("/usr/bin/ln -sf /usr/bin/php7.4 /usr/bin/php");
  for (const std::string& d : deleted) {
    pass.push_back("log Deleting folder " + d);
    pass.push_back("run " + shell("rm -rf " + d + " || true"));
  }
  announce_and_run("php /usr/share/orvanesuite/exec.pam.php");
  announce_and_run("php /usr/share/orvanesuite/exec.php.ini.php");
  pass.push_back("log Executing /etc/init.d/orvane-phpfpm restart");
  pass.push_back("run " + shell("/etc/init.d/orvane-phpfpm restart"));
  pass.push_back("log Removing folder /tmp/php/");
  pass.push_back("run " + shell("rm -rf /tmp/php/"));
  pass.push_back("log Removing file /tmp/7.40.tar.gz");
  pass.push_back("run " + shell("rm -rf /tmp/7.40.tar.gz"));

  pass.push_back("progress 55 {uninstalling} 7.3...");
  for (const std::string& entry : kExpectedNewerRuntimeHolds) {
    pass.push_back("log Executing apt-mark hold " + entry);
    pass.push_back("run " + shell("apt-mark hold " + entry + " || true"));
  }
  pass.push_back("progress 65 {uninstalling} 7.3...");
  for (const std::string& package : kExpectedPurgedPackages) {
    pass.push_back("log Executing apt-mark unhold " + package);
    pass.push_back("run " + shell("apt-mark unhold " + package + " >/dev/null 2>&1"));
    announce_and_run("DEBIAN_FRONTEND=noninteractive apt-get purge -yqq " + package);
  }
  pass.push_back("progress 75 {uninstalling} 7.3...");
  for (const std::string& package : kExpectedOldRuntimeHolds) {
    pass.push_back("log Executing apt-mark hold " + package);
    pass.push_back("run " + shell("apt-mark hold " + package + " >/dev/null 2>&1"));
  }
  pass.push_back("progress 100 {success} 7.4...");
  pass.push_back("log Done");
  pass.push_back("run " + shell("/etc/init.d/orvane-phpfpm restart"));
  return pass;
}

// `pass` up to and including the `occurrence`-th `event`.
inline Lines up_to(const Lines& pass, const std::string& event, int occurrence = 1) {
  for (size_t i = 0; i < pass.size(); ++i) {
    if (pass[i] == event && --occurrence == 0) return Lines(pass.begin(), pass.begin() + i + 1);
  }
  ADD_FAILURE() << "not in a complete pass: " << event;
  return {};
}

}  // namespace test_support
