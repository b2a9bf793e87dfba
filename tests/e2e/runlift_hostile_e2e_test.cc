// runlift against a careless caller, a local user and a hostile archive:
// what the archive brings, the caller's umask and signals, the commands'
// lives, the progress directory's path and the files in the shared places.
// A user's moves are made as that user, through setpriv.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <csignal>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/runlift_fixture.h"

namespace e2e {
namespace {

using test_support::RootProcess;
using test_support::RunResult;
using test_support::wait_until;

using namespace std::chrono_literals;

constexpr const char* kWebDirectory = "/usr/share/orvanesuite/ressources/logs/web";
constexpr const char* kLogsDirectory = "/usr/share/orvanesuite/ressources/logs";
constexpr const char* kFirstPurgeCall = "DEBIAN_FRONTEND=noninteractive apt-get purge -yqq dbus";

std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

// `script` run by /bin/sh as the user with id 1000.
std::vector<std::string> as_user(const std::string& script) {
  return {"/usr/bin/setpriv", "--reuid=1000", "--regid=1000", "--clear-groups",
          "/bin/sh",          "-c",           script};
}

std::string random_bytes(size_t size) {
  std::mt19937 generator(23);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

using RunliftArchiveTest = RunliftTest;

// An archive made by a builder who is not root, with a "./" member, a
// set-id program and directories open to all: nothing of its owners, its
// set-id bits or its open modes reaches the scratch data or the system, and
// the caller's TAR_OPTIONS (which would send every file to standard output)
// does not apply.
TEST_F(RunliftArchiveTest, NothingOfTheArchivesOwnersOrModesReachesTheSystem) {
  RunliftSetup setup;
  setup.archive["usr/sbin/set-id-helper"] = {"#!/bin/sh\n", 06755};
  setup.archive["usr/share/open/readme"] = {"open\n", 0666};
  setup.tree_script = "chmod 0777 . usr/share/open";
  setup.pack_arguments = "--owner=1000 --group=1000 .";
  setup.env = {"TAR_OPTIONS=--to-stdout"};
  // Ends after the copy, with the scratch data in place as during the run.
  setup.stub_failure = std::string(kPamScriptCall) + "#1";
  RunliftRun run = run_runlift(setup);
  ASSERT_EQ(run.result.exit_status, 1) << run.result.describe();
  ASSERT_EQ(run.calls, std::vector<std::string>{kPamScriptCall}) << run.result.describe();

  RunResult foreign =
      root.run(sh("find /tmp/php ! -type l \\( ! -user 0 -o ! -group 0 -o -perm /7022 \\) -print"));
  EXPECT_EQ(foreign.exit_status, 0) << foreign.describe();
  EXPECT_EQ(foreign.out, "") << "owned by another user, writable by others or set-id";
  const struct {
    const char* path;
    mode_t mode;
  } installed[] = {
      {"/usr/sbin/set-id-helper", 0755},
      {"/usr/share/open", 0755},
      {"/usr/share/open/readme", 0644},
      {"/usr/bin/php7.4", 0755},
  };
  for (const auto& file : installed) {
    std::optional<struct stat> status = root.file_status(file.path);
    ASSERT_TRUE(status.has_value()) << file.path;
    EXPECT_EQ(status->st_mode & 07777, file.mode) << file.path;
    EXPECT_EQ(status->st_uid, 0u) << file.path;
  }
  // A plain user's swap of the interpreter cannot happen.
  RunResult swap = root.run(as_user("echo '#!/bin/sh' > /tmp/php/usr/bin/php7.4"));
  EXPECT_NE(swap.exit_status, 0) << swap.describe();
}

// A device node in the archive is refused before anything is unpacked.
TEST_F(RunliftArchiveTest, AnArchiveWithADeviceNodeIsRefused) {
  RunliftSetup setup;
  setup.tree_script = "mknod usr/share/disk b 8 0";
  RunliftRun run = run_runlift(setup);

  const std::string refusal = "Archive /tmp/7.40.tar.gz refused: usr/share/disk is a block device";
  EXPECT_EQ(run.result.exit_status, 1) << run.result.describe();
  EXPECT_EQ(run.progress, progress_record(110, refusal));
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log.back(), refusal);
  EXPECT_EQ(run.calls, std::vector<std::string>{});
  EXPECT_FALSE(root.file_status("/tmp/php/usr").has_value()) << "nothing unpacked";
  EXPECT_FALSE(root.file_status("/usr/share/disk").has_value());
}

// What tar unpacks harmlessly is no reason to refuse the archive: a volume
// header (skipped), a contiguous member (a plain file) and a member of a
// vendor's type (unpacked as a plain file). The member types are set in the
// packed headers, whose checksums are made again, since tar writes neither.
TEST_F(RunliftArchiveTest, AVolumeHeaderAContiguousAndAVendorMemberAreUnpacked) {
  RunliftSetup setup;
  setup.archive["usr/share/contiguous"] = {"contiguous\n"};
  setup.archive["usr/share/vendor"] = {"vendor\n"};
  setup.pack_arguments = "-V runtime-volume *";
  setup.after_pack = R"(gzip -dc "$archive" > plain.tar && perl -0777 -pi -e '
      for my $member (["usr/share/contiguous", "7"], ["usr/share/vendor", "Q"]) {
        my ($name, $type) = @$member;
        my $at = index($_, "$name\0");
        die "no header for $name" if $at < 0 || $at % 512;
        substr($_, $at + 156, 1) = $type;
        substr($_, $at + 148, 8) = " " x 8;
        substr($_, $at + 148, 8) = sprintf("%06o\0 ", unpack("%32C*", substr($_, $at, 512)));
      }' plain.tar && gzip -c plain.tar > "$archive" && rm plain.tar)";
  RunliftRun run = run_runlift(setup);

  EXPECT_EQ(run.result.exit_status, 0) << run.result.describe();
  EXPECT_EQ(run.progress, progress_record(100, "{success} 7.4..."));
  for (const char* path : {"/usr/share/contiguous", "/usr/share/vendor"}) {
    std::optional<struct stat> status = root.file_status(path);
    ASSERT_TRUE(status.has_value()) << path;
    EXPECT_TRUE(S_ISREG(status->st_mode)) << path;
  }
  EXPECT_EQ(root.read_file("/usr/share/contiguous"), "contiguous\n");
  EXPECT_EQ(root.read_file("/usr/share/vendor"), "vendor\n");
}

using RunliftCallerTest = RunliftTest;

// Under a strict umask the runtime is still installed with the modes a
// package manager gives, and the web interface can read the record.
TEST_F(RunliftCallerTest, AStrictUmaskStillInstallsAReadableRuntime) {
  RunliftSetup setup;
  setup.umask = 077;
  RunliftRun run = run_runlift(setup);
  ASSERT_EQ(run.result.exit_status, 0) << run.result.describe();

  const struct {
    const char* path;
    mode_t mode;
  } installed[] = {
      {"/usr/bin/php7.4", 0755},       {"/etc/php/7.4", 0755}, {"/etc/php/7.4/cli/php.ini", 0644},
      {"/usr/lib/php/20190902", 0755}, {kProgressFile, 0755},  {"/var/log/runlift.log", 0640},
  };
  for (const auto& file : installed) {
    std::optional<struct stat> status = root.file_status(file.path);
    ASSERT_TRUE(status.has_value()) << file.path;
    EXPECT_EQ(status->st_mode & 07777, file.mode) << file.path;
  }
}

// Under `nohup` (SIGHUP ignored) a hang-up does not stop the run; a later
// SIGTERM still does, and is the one recorded.
TEST_F(RunliftCallerTest, ASignalIgnoredByTheCallerStaysIgnored) {
  RunliftSetup setup;
  setup.caller = "trap '' HUP; exec \"$0\"";
  setup.stub_wait = std::string(kPamScriptCall) + "#1";
  RootProcess process = start_runlift(setup);
  ASSERT_TRUE(stub_waits()) << process.err();

  process.kill(SIGHUP);
  process.kill(SIGTERM);
  RunliftRun run = finish_runlift(process);

  EXPECT_EQ(run.result.exit_status, 128 + SIGTERM) << run.result.describe();
  EXPECT_EQ(run.progress, progress_record(110, "Stopped by SIGTERM"));
  EXPECT_EQ(root.read_file(kStubSignals), std::string(kPamScriptCall) + " got TERM\n");
}

// Past a file-size limit the download's write fails: a 110 record, not a
// death by SIGXFSZ, and the partial archive goes. The failure is the run's
// last log line, in the run's log file too.
TEST_F(RunliftCallerTest, AFileSizeLimitIsAWriteFailureWithARecord) {
  RunliftSetup setup;
  setup.archive["usr/share/noise.bin"] = {random_bytes(256 << 10)};
  setup.caller = "ulimit -f 64; exec \"$0\"";
  RunliftRun run = run_runlift(setup);

  const std::string text = "write /tmp//7.40.tar.gz: File too large";
  EXPECT_EQ(run.result.exit_status, 2) << run.result.describe();
  EXPECT_EQ(run.progress, progress_record(110, text));
  EXPECT_FALSE(root.file_status(kArchive).has_value());
  EXPECT_EQ(run.log, (std::vector<std::string>{"Starting Process",
                                               "Downloading file 7.40.tar.gz from " + archive_url(),
                                               text}));
  EXPECT_EQ(root.read_file("/var/log/runlift.log"), run.result.err);
}

// A server that announces the size 0 serves the archive all the same: the
// monitor's lines read +Inf% and the digest decides.
TEST_F(RunliftCallerTest, AnArchiveAnnouncedWithTheSize0IsDownloadedAndInstalled) {
  RunliftSetup setup;
  setup.announce_size_0 = true;
  RunliftRun run = run_runlift(setup);

  EXPECT_EQ(run.result.exit_status, 0) << run.result.describe();
  EXPECT_EQ(run.progress, progress_record(100, "{success} 7.4..."));
  EXPECT_TRUE(RE2::FullMatch(run.result.out, R"(10(\+Inf%\n)*)")) << run.result.out;
  EXPECT_EQ(run.calls, complete_run_calls());
}

using RunliftCommandTest = RunliftTest;

// A stop during a command whose shell ends at once while a process it
// started finishes its work: the run records the stop only after that work.
// The grace period is the longest allowed, so that the test's own steps,
// however starved, come within it.
TEST_F(RunliftCommandTest, AStopWaitsForWhatTheCommandStarted) {
  ASSERT_TRUE(root.write_file("/opt/stubs/apt-get", R"(#!/bin/bash
( trap 'echo term > /var/log/worker-term
        until [ -e /var/log/worker-release ]; do sleep 0.05; done
        echo done > /var/log/worker-done; exit 0' TERM
  echo ready > /var/log/worker-ready
  while :; do sleep 0.05; done ) &
wait
)",
                              0755));
  RunliftSetup setup;
  setup.env = {"RUNLIFT_STOP_GRACE=600"};
  RootProcess process = start_runlift(setup);
  ASSERT_TRUE(
      wait_until([&] { return root.read_file("/var/log/worker-ready").has_value(); }, kRunLimit))
      << process.err();
  process.kill(SIGTERM);
  ASSERT_TRUE(
      wait_until([&] { return root.read_file("/var/log/worker-term").has_value(); }, kRunLimit))
      << "running: " << process.running() << "\n"
      << process.err() << root.run({"/bin/ps", "-eo", "pid,pgid,sid,stat,wchan:20,args"}).out;

  EXPECT_TRUE(process.running()) << "the run waits for the worker";
  EXPECT_EQ(root.read_file(kProgressFile), progress_record(65, "{uninstalling} 7.3..."));
  ASSERT_TRUE(root.write_file("/var/log/worker-release", ""));
  RunliftRun run = finish_runlift(process);

  EXPECT_EQ(run.result.exit_status, 128 + SIGTERM) << run.result.describe();
  EXPECT_EQ(run.progress, progress_record(110, "Stopped by SIGTERM"));
  EXPECT_TRUE(root.read_file("/var/log/worker-done").has_value());
  EXPECT_TRUE(root.processes().empty());
}

// Killed outright, runlift leaves its command running; the lock file names
// that command's process group, so no second run starts beside it, and the
// refusal names it.
TEST_F(RunliftCommandTest, ACommandLeftByAKilledRunBlocksTheNextAndIsNamed) {
  RunliftSetup setup;
  setup.stub_wait = std::string(kFirstPurgeCall) + "#1";
  RootProcess killed = start_runlift(setup);
  ASSERT_TRUE(stub_waits()) << killed.err();
  killed.kill(SIGKILL);
  RunliftRun first = finish_runlift(killed);
  ASSERT_EQ(first.result.signal, SIGKILL) << first.result.describe();
  ASSERT_FALSE(root.processes().empty()) << "the purge runs on";

  RootProcess second_process = start_runlift();
  RunliftRun second = finish_runlift(second_process);
  EXPECT_EQ(second.result.exit_status, 1) << second.result.describe();
  ASSERT_EQ(second.log.size(), 1u) << second.result.describe();
  EXPECT_TRUE(RE2::FullMatch(
      second.log[0],
      R"(Unable to run: a command of an earlier runlift is still running \(process group \d+ )"
      R"(\(.*apt-get purge -yqq dbus\)\))"))
      << second.log[0];
  EXPECT_EQ(second.progress, progress_record(65, "{uninstalling} 7.3..."));

  // -check says the same.
  RunliftSetup check;
  check.arguments = {"-check"};
  RunliftRun checked = run_runlift(check);
  EXPECT_EQ(checked.result.exit_status, 1) << checked.result.describe();
  EXPECT_NE(checked.result.out.find("FAIL  run lock: a command of an earlier runlift is still "
                                    "running (process group "),
            std::string::npos)
      << checked.result.out;
  ASSERT_TRUE(root.kill_processes());

  RunliftRun third = run_runlift();
  EXPECT_EQ(third.result.exit_status, 0) << third.result.describe();
}

// A daemon that a command starts in a session of its own (a set-up script
// starting a service) holds nothing: the next run and -check find the lock
// free while it lives.
TEST_F(RunliftCommandTest, ADaemonACommandStartedDoesNotBlockTheNextRun) {
  ASSERT_TRUE(root.write_file("/opt/stubs/apt-get", R"(#!/bin/bash
setsid sleep 1000 >/dev/null 2>&1 </dev/null &
echo started > /var/log/daemon-started
)",
                              0755));
  RunliftRun first = run_runlift();
  ASSERT_EQ(first.result.exit_status, 0) << first.result.describe();
  ASSERT_TRUE(root.read_file("/var/log/daemon-started").has_value());
  ASSERT_FALSE(root.processes().empty()) << "the daemons live on";

  RunliftSetup check;
  check.arguments = {"-check"};
  RunliftRun checked = run_runlift(check);
  EXPECT_NE(checked.result.out.find("ok    run lock: free\n"), std::string::npos)
      << checked.result.out;
  RunliftRun second = run_runlift();
  EXPECT_EQ(second.result.exit_status, 0) << second.result.describe();
  EXPECT_EQ(second.progress, progress_record(100, "{success} 7.4..."));
  ASSERT_TRUE(root.kill_processes());
}

// While a run holds the lock, -check names the holder.
TEST_F(RunliftCommandTest, CheckNamesTheRunHoldingTheLock) {
  RunliftSetup setup;
  setup.stub_wait = std::string(kPamScriptCall) + "#1";
  RootProcess first = start_runlift(setup);
  ASSERT_TRUE(stub_waits()) << first.err();

  RunliftSetup check;
  check.arguments = {"-check"};
  RootProcess checking = start_runlift(check);
  RunliftRun checked = finish_runlift(checking);
  EXPECT_EQ(checked.result.exit_status, 1) << checked.result.describe();
  EXPECT_TRUE(RE2::PartialMatch(
      checked.result.out,
      R"((?m)^FAIL  run lock: held by process \d+ \(runlift\), another runlift is running$)"))
      << checked.result.out;

  first.kill(SIGTERM);
  RunliftRun run = finish_runlift(first);
  EXPECT_EQ(run.result.exit_status, 128 + SIGTERM) << run.result.describe();
}

using RunliftSharedPlacesTest = RunliftTest;

// The owner of the logs directory swaps "web" for a link to a directory of
// root's: no record is written there.
TEST_F(RunliftSharedPlacesTest, ALinkPlacedInTheProgressPathIsNotFollowed) {
  RunResult prepared = root.run(sh(std::string("chown 1000:1000 ") + kLogsDirectory));
  ASSERT_EQ(prepared.exit_status, 0) << prepared.describe();
  RunResult swapped = root.run(as_user(std::string("cd ") + kLogsDirectory +
                                       " && mv web web.old && ln -s /etc/logrotate.d web"));
  ASSERT_EQ(swapped.exit_status, 0) << swapped.describe();
  RunliftSetup setup;
  setup.version_id = "9";
  RunliftRun run = run_runlift(setup);

  EXPECT_EQ(run.result.exit_status, 1) << run.result.describe();
  EXPECT_FALSE(root.file_status("/etc/logrotate.d/upgrade.php47.progress").has_value());
}

// With no inode left for a new file, the record goes into the progress file
// in place, but never into a file hard-linked to it.
TEST_F(RunliftSharedPlacesTest, TheInPlaceRecordRefusesAHardLinkedFile) {
  RunResult prepared = root.run(
      sh(std::string("mount -t tmpfs -o size=1m,nr_inodes=16 runlift-no-inodes ") + kWebDirectory +
         " && cd " + kWebDirectory +
         " && echo root-only > secret && chmod 600 secret && ln secret upgrade.php47.progress"
         " && i=0 && while touch filler$i 2>/dev/null; do i=$((i+1)); done"));
  ASSERT_EQ(prepared.exit_status, 0) << prepared.describe();
  RunliftSetup setup;
  setup.version_id = "9";
  RunliftRun run = run_runlift(setup);

  EXPECT_EQ(run.result.exit_status, 1) << run.result.describe();
  EXPECT_EQ(root.read_file(std::string(kWebDirectory) + "/secret"), "root-only\n");
}

// An earlier lock file with a looser mode is closed to others again.
TEST_F(RunliftSharedPlacesTest, TheLockFileIsMadePrivateOnEveryRun) {
  ASSERT_TRUE(root.write_file("/run/runlift.lock", "", 0666));
  RunliftSetup setup;
  setup.version_id = "9";
  RunliftRun run = run_runlift(setup);
  EXPECT_EQ(run.result.exit_status, 1) << run.result.describe();
  std::optional<struct stat> lock = root.file_status("/run/runlift.lock");
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(lock->st_mode & 07777, 0600u);
}

// Another user's trees at both scratch paths, 300 levels deep, where
// removal once stopped at 256: -check names what stands there and whose it
// is, and the run removes both and completes.
TEST_F(RunliftSharedPlacesTest, AnotherUsersDeepTreesInTmpDoNotBlockTheRun) {
  ASSERT_TRUE(root.remove(kExtractionDirectory));
  ASSERT_TRUE(root.remove(kArchive));
  RunResult planted = root.run(
      as_user("for top in /tmp/php /tmp/7.40.tar.gz; do"
              " mkdir -p $top/$(printf 'd/%.0s' $(seq 300)) && chmod -R a+rx $top; done"));
  ASSERT_EQ(planted.exit_status, 0) << planted.describe();
  RunliftSetup check;
  check.arguments = {"-check"};
  RunliftRun checked = run_runlift(check);
  for (const char* path : {"/tmp/7.40.tar.gz", "/tmp/php"}) {
    EXPECT_TRUE(RE2::PartialMatch(checked.result.out,
                                  "(?m)^ok    " + RE2::QuoteMeta(path) +
                                      R"(: a directory owned by .*uid 1000\), which the run removes$)"))
        << checked.result.out;
  }

  RunliftRun run = run_runlift();
  EXPECT_EQ(run.result.exit_status, 0) << run.result.describe();
  EXPECT_EQ(run.progress, progress_record(100, "{success} 7.4..."));
  EXPECT_FALSE(root.file_status(kExtractionDirectory).has_value());
  EXPECT_FALSE(root.file_status(kArchive).has_value());
}

// What cannot be removed at all (a mount point inside another user's tree)
// ends the run with the owner named.
TEST_F(RunliftSharedPlacesTest, AnotherUsersEntryInTheWayIsNamedWithItsOwner) {
  ASSERT_TRUE(root.remove(kExtractionDirectory));
  RunResult planted = root.run(as_user("mkdir -p /tmp/php/mounted && chmod -R a+rx /tmp/php"));
  ASSERT_EQ(planted.exit_status, 0) << planted.describe();
  RunResult mounted = root.run(sh("mount -t tmpfs runlift-in-the-way /tmp/php/mounted"));
  ASSERT_EQ(mounted.exit_status, 0) << mounted.describe();
  RunliftRun run = run_runlift();

  EXPECT_EQ(run.result.exit_status, 1) << run.result.describe();
  ASSERT_TRUE(run.progress.has_value());
  EXPECT_NE(run.progress->find("File exists (a directory owned by "), std::string::npos)
      << *run.progress;
  EXPECT_NE(run.progress->find("uid 1000))"), std::string::npos) << *run.progress;
  RunResult unmounted = root.run(sh("umount /tmp/php/mounted"));
  EXPECT_EQ(unmounted.exit_status, 0) << unmounted.describe();
}

// Every log line of every run is kept in /var/log/runlift.log, in order.
TEST_F(RunliftSharedPlacesTest, TheLogFileKeepsTheLinesOfEachRun) {
  RunliftSetup refused;
  refused.version_id = "9";
  RunliftRun first = run_runlift(refused);
  ASSERT_EQ(first.result.exit_status, 1) << first.result.describe();
  RunliftRun second = run_runlift();
  ASSERT_EQ(second.result.exit_status, 0) << second.result.describe();

  EXPECT_EQ(root.read_file("/var/log/runlift.log"), first.result.err + second.result.err);
  EXPECT_EQ(first.log, (std::vector<std::string>{"Starting Process", "Debian < 10"}));
}

using RunliftCheckStreamTest = RunliftTest;

// -check prints each line when its check is done: the lines before the
// archive's are out while the server still holds its answer.
TEST_F(RunliftCheckStreamTest, EachLineComesAsItsCheckIsDone) {
  RunliftSetup setup;
  setup.arguments = {"-check"};
  setup.hold_head = true;
  RootProcess process = start_runlift(setup);
  ASSERT_TRUE(wait_until(
      [&] { return process.out().find("archive digest: ") != std::string::npos; }, kRunLimit))
      << process.out();
  EXPECT_EQ(process.out().find("archive: "), std::string::npos) << process.out();
  release_held_answer();
  RunliftRun run = finish_runlift(process);
  EXPECT_EQ(run.result.exit_status, 0) << run.result.describe();
  EXPECT_NE(run.result.out.find("ok    archive: "), std::string::npos) << run.result.out;
}

}  // namespace
}  // namespace e2e
