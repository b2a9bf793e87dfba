// The built Debian package, installed with dpkg in a throwaway root of each
// system these machines can make: the host's own (Debian 12) and the old
// build root (Debian 11, with its own dpkg, libraries and PHP). In each, its
// files land where they are stated, the programs run from their installed
// paths (one sample that PHP reads, the process table, the daemon started
// twice, runlift up to the stage that would reach the network), the unit
// verifies where systemd-analyze is installed, the maintainer scripts start
// nothing without systemd, and removal and purge take everything away again.
// An earlier build is upgraded with the admin's settings kept; where
// policy-rc.d forbids service actions, the removal leaves the daemon alone.
//
// The package is the one named by $ORVANE_DEB (`make test` builds it with
// `make deb` first and sets it); without it the tests are skipped. The old
// build root is the directory named by $ORVANE_OLD_ROOT (`make test` sets it
// too); without it the tests on that system are skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/log_line.h"
#include "tests/support/temp_dir.h"
#include "tests/support/throwaway_root.h"

namespace e2e {
namespace {

using test_support::RootOptions;
using test_support::RootProcess;
using test_support::RunResult;
using test_support::ThrowawayRoot;
using test_support::wait_until;

using namespace std::chrono_literals;

constexpr const char* kPackage = "orvane-tools";
constexpr const char* kDebInRoot = "/tmp/orvane-tools.deb";
constexpr const char* kPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
constexpr const char* kUnit = "/lib/systemd/system/loadscope.service";
constexpr const char* kConffile = "/etc/logrotate.d/loadscope";
constexpr const char* kSettingsFile = "/etc/orvane-tools/runlift.conf";
constexpr const char* kTimer = "/lib/systemd/system/loadscope-log.timer";
constexpr const char* kTimerWantsLink =
    "/etc/systemd/system/timers.target.wants/loadscope-log.timer";
constexpr const char* kRunliftLog = "/var/log/runlift.log";
constexpr const char* kRunliftLock = "/run/runlift.lock";
constexpr const char* kWantsLink = "/etc/systemd/system/multi-user.target.wants/loadscope.service";
constexpr const char* kMaskLink = "/etc/systemd/system/loadscope.service";
constexpr const char* kDaemonLog = "/var/log/loadscope-daemon.log";
constexpr const char* kPidFile = "/run/loadscope.pid";
constexpr const char* kProgressFile = "/usr/share/orvanesuite/ressources/logs/web/upgrade.php47.progress";

struct InstalledFile {
  const char* path;
  mode_t mode;
};

// Everything the package installs except its conffile, with its mode.
const InstalledFile kFiles[] = {
    {"/usr/sbin/loadscope", 0755},
    {"/usr/sbin/runlift", 0755},
    {"/usr/share/man/man8/loadscope.8.gz", 0644},
    {"/usr/share/man/man8/runlift.8.gz", 0644},
    {kUnit, 0644},
    {kTimer, 0644},
    {"/usr/share/doc/orvane-tools/copyright", 0644},
    {"/usr/share/doc/orvane-tools/changelog.Debian.gz", 0644},
};

// A system to install on: the lower layer of its throwaway root.
struct System {
  const char* name;
  // The environment variable naming its root directory; nullptr for the host's /.
  const char* root_variable;
};

void PrintTo(const System& system, std::ostream* out) { *out << system.name; }

const System kSystems[] = {
    {"HostDebian12", nullptr},
    {"OldBuildRootDebian11", "ORVANE_OLD_ROOT"},
};

class PackageTest : public testing::TestWithParam<System> {
 protected:
  void SetUp() override {
    RootOptions options;
    if (const char* variable = GetParam().root_variable) {
      const char* directory = std::getenv(variable);
      if (directory == nullptr || *directory == '\0') {
        GTEST_SKIP() << variable << " names no root directory: `make test` sets it to the old build "
                        "root (scripts/old-root.sh path)";
      }
      options.lower_dir = directory;
    }
    root = std::make_unique<ThrowawayRoot>(options);
    if (!root->ready()) GTEST_SKIP() << "no throwaway root: " << root->error();
    const char* deb = std::getenv("ORVANE_DEB");
    if (deb == nullptr || *deb == '\0') {
      GTEST_SKIP() << "ORVANE_DEB names no package: `make test` builds one with `make deb` and "
                      "sets it, or set it to a built orvane-tools_*.deb";
    }
    std::string bytes = test_support::read_file(deb);
    ASSERT_FALSE(bytes.empty()) << "cannot read the package " << deb;
    ASSERT_TRUE(root->write_file(kDebInRoot, bytes));
    // Where systemd runs and the root can see its run-time directory, the
    // maintainer scripts would talk to the machine's systemd: hide it.
    ASSERT_TRUE(root->remove("/run/systemd"));
    if (status() != "") {
      GTEST_SKIP() << kPackage << " is already known to this system's dpkg (" << status() << ")";
    }
  }

  void TearDown() override { root.reset(); }

  RunResult sh(const std::string& command) {
    return root->run({"/bin/sh", "-c", command}, {.env = {kPath}, .timeout = 120s});
  }

  // dpkg's "want ok state" of the package; empty when it knows nothing of it.
  std::string status() {
    RunResult query = sh(std::string("dpkg-query -W -f='${Status}' ") + kPackage + " 2>/dev/null");
    return query.exit_status == 0 ? query.out : "";
  }

  void install(const char* deb = kDebInRoot) {
    RunResult installed = sh(std::string("dpkg -i ") + deb);
    ASSERT_EQ(installed.exit_status, 0) << installed.describe();
    ASSERT_EQ(status(), "install ok installed");
  }

  // The package's version, as its control file gives it.
  std::string package_version() {
    RunResult version = sh(std::string("dpkg-deb --field ") + kDebInRoot + " Version");
    return version.exit_status == 0 && !version.out.empty()
               ? version.out.substr(0, version.out.size() - 1)
               : "";
  }

  // The package rebuilt with another version, at `path` in the root: an
  // earlier build to upgrade from.
  void repack_as(const std::string& version, const std::string& path) {
    RunResult repacked =
        sh(std::string("rm -rf /tmp/repack && dpkg-deb --raw-extract ") + kDebInRoot +
           " /tmp/repack && sed -i 's/^Version: .*/Version: " + version +
           "/' /tmp/repack/DEBIAN/control && dpkg-deb --root-owner-group -Zgzip "
           "--build /tmp/repack " +
           path + " >/dev/null");
    ASSERT_EQ(repacked.exit_status, 0) << repacked.describe();
  }

  // runlift's check of its settings, as it would run them.
  std::string settings_check() {
    RunResult check = root->run({"/usr/sbin/runlift", "-check"}, {.env = {kPath}, .timeout = 60s});
    std::string line;
    std::istringstream lines(check.out);
    std::string result;
    while (std::getline(lines, line)) {
      if (line.find("download server: ") != std::string::npos) result += line + "\n";
    }
    return result;
  }

  bool exists(const std::string& path) { return root->file_status(path).has_value(); }

  std::string link_target(const std::string& path) {
    RunResult link = sh("readlink '" + path + "'");
    return link.exit_status == 0 ? link.out : "";
  }

  // The maintainer scripts record the unit's enablement only where
  // deb-systemd-helper is installed (package init-system-helpers).
  bool has_systemd_helper() { return exists("/usr/bin/deb-systemd-helper"); }

  // The daemon whose id the pid file holds, or 0 when it names no running daemon.
  pid_t daemon_in_pid_file() {
    std::string text = root->read_file(kPidFile).value_or("");
    int pid = 0;
    auto parsed = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || pid <= 0) return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::stringstream command;
    command << in.rdbuf();
    return command.str() == std::string("[loadscope]", 12) ? pid : 0;
  }

  // Starts the daemon as an admin would, by hand; its id once the pid file
  // names it (0 when it never does).
  pid_t start_daemon_by_hand() {
    RunResult start = sh("/usr/sbin/loadscope");
    EXPECT_EQ(start.exit_status, 0) << start.describe();
    pid_t daemon = 0;
    EXPECT_TRUE(wait_until([&] { return (daemon = daemon_in_pid_file()) > 0; }))
        << root->read_file(kDaemonLog).value_or("");
    return daemon;
  }

  std::unique_ptr<ThrowawayRoot> root;
};

// The log line's message, after its "2024/03/05 14:07:09 " time stamp.
std::string message_of(const std::string& line) {
  std::optional<common::LogLine> logged = common::parse_log_line(line);
  return logged ? std::string(logged->message) : line;
}

TEST_P(PackageTest, InstallPutsTheFilesInPlaceAndStartsNothing) {
  install();

  for (const InstalledFile& file : kFiles) {
    auto status = root->file_status(file.path);
    ASSERT_TRUE(status.has_value()) << file.path << " is not installed";
    EXPECT_TRUE(S_ISREG(status->st_mode)) << file.path;
    EXPECT_EQ(status->st_mode & 07777, file.mode) << file.path;
    EXPECT_EQ(status->st_uid, 0u) << file.path;
  }
  std::string source = std::getenv("SOURCE_DIR") ? std::getenv("SOURCE_DIR") : "";
  EXPECT_EQ(root->read_file(kConffile),
            test_support::read_file(source + "/debian/loadscope.logrotate"));
  EXPECT_EQ(root->read_file(kSettingsFile),
            test_support::read_file(source + "/debian/runlift.conf"));
  RunResult conffiles = sh(std::string("dpkg-query -W -f='${Conffiles}' ") + kPackage);
  for (const char* conffile : {kConffile, kSettingsFile}) {
    EXPECT_NE(conffiles.out.find(std::string(conffile) + " "), std::string::npos) << conffiles.out;
    auto status = root->file_status(conffile);
    ASSERT_TRUE(status.has_value()) << conffile;
    EXPECT_EQ(status->st_mode & 07777, 0644u) << conffile;
    EXPECT_EQ(status->st_uid, 0u) << conffile;
  }

  // The pages shipped are the ones of this source tree, and render cleanly.
  for (const char* page : {"loadscope.8", "runlift.8"}) {
    std::string installed = std::string("/usr/share/man/man8/") + page + ".gz";
    RunResult text = sh("gzip -dc " + installed);
    EXPECT_TRUE(text.out == test_support::read_file(source + "/man/" + page))
        << installed << " is not man/" << page << ": a stale package?";
    RunResult render = sh("gzip -dc " + installed + " | groff -man -ww -z");
    EXPECT_EQ(render.exit_status, 0) << render.describe();
    EXPECT_EQ(render.out + render.err, "") << installed;
  }

  // No systemd in the root: the unit is only enabled for the next boot.
  EXPECT_TRUE(root->processes().empty()) << "the package started a process";
  EXPECT_FALSE(exists("/run/loadscope.pid"));
  EXPECT_FALSE(exists(kDaemonLog));
  if (has_systemd_helper()) {
    EXPECT_EQ(link_target(kWantsLink), std::string(kUnit) + "\n") << "enabled for the next boot";
    EXPECT_EQ(link_target(kTimerWantsLink), std::string(kTimer) + "\n") << "the log's size check";
  }
}

// An appliance with an earlier build (a release, then a snapshot) upgrades to
// this one; the admin's settings stay, and runlift reads them. The release
// is the package named by $ORVANE_PREVIOUS_DEB (say the 1.2.2-4 release),
// else this package rebuilt as version 1.2.2-4; the snapshot is this package
// rebuilt with a snapshot version of that release.
TEST_P(PackageTest, UpgradesFromEarlierBuildsKeepingTheAdminsSettings) {
  const std::string version = package_version();
  ASSERT_FALSE(version.empty());
  const char* previous = std::getenv("ORVANE_PREVIOUS_DEB");
  if (previous != nullptr && *previous != '\0') {
    std::string bytes = test_support::read_file(previous);
    ASSERT_FALSE(bytes.empty()) << "cannot read the previous package " << previous;
    ASSERT_TRUE(root->write_file("/tmp/release.deb", bytes));
  } else {
    repack_as("1.2.2-4", "/tmp/release.deb");
  }
  RunResult release = sh("dpkg-deb --field /tmp/release.deb Version");
  ASSERT_EQ(release.exit_status, 0) << release.describe();
  const std::string earlier[] = {release.out.substr(0, release.out.size() - 1),
                                 "1.2.2+git.1.20261217.0123456789-1"};
  for (const std::string& old : earlier) {
    RunResult lower = sh("dpkg --compare-versions '" + old + "' lt '" + version + "'");
    ASSERT_EQ(lower.exit_status, 0) << old << " is not below " << version << " for this dpkg";
  }
  RunResult between = sh("dpkg --compare-versions '" + earlier[0] + "' lt '" + earlier[1] + "'");
  ASSERT_EQ(between.exit_status, 0) << "the snapshot is not above " << earlier[0];
  repack_as(earlier[1], "/tmp/snapshot.deb");
  install("/tmp/release.deb");
  ASSERT_TRUE(root->write_file(kSettingsFile, "RUNLIFT_SERVER=mirror.lan:8080\n", 0600));

  for (const char* next : {"/tmp/snapshot.deb", kDebInRoot}) {
    RunResult upgraded = sh(std::string("dpkg -i --force-confdef --force-confold ") + next);
    ASSERT_EQ(upgraded.exit_status, 0) << upgraded.describe();
    EXPECT_NE(upgraded.out.find("Preparing to unpack"), std::string::npos) << upgraded.describe();
    EXPECT_NE(upgraded.out.find(" over ("), std::string::npos)
        << "not an upgrade: " << upgraded.out;
  }
  RunResult installed = sh(std::string("dpkg-query -W -f='${Version}' ") + kPackage);
  EXPECT_EQ(installed.out, version);
  EXPECT_EQ(root->read_file(kSettingsFile).value_or(""), "RUNLIFT_SERVER=mirror.lan:8080\n");
  std::string source = std::getenv("SOURCE_DIR") ? std::getenv("SOURCE_DIR") : "";
  EXPECT_EQ(root->read_file(kConffile),
            test_support::read_file(source + "/debian/loadscope.logrotate"))
      << "an unchanged conffile takes the new version's";
  EXPECT_EQ(settings_check(), "ok    download server: mirror.lan:8080\n");
  // The environment still wins over the file.
  RunResult from_environment =
      root->run({"/usr/sbin/runlift", "-check"},
                {.env = {kPath, "RUNLIFT_SERVER=other.lan"}, .timeout = 60s});
  EXPECT_NE(from_environment.out.find("ok    download server: other.lan\n"), std::string::npos)
      << from_environment.describe();

  // A settings file another user could have written is not used.
  ASSERT_TRUE(root->write_file(kSettingsFile, "RUNLIFT_SERVER=mirror.lan:8080\n", 0666));
  EXPECT_EQ(
      settings_check(),
      "FAIL  download server: The settings file /etc/orvane-tools/runlift.conf is not used: it "
      "is writable by others than root\n");
}

TEST_P(PackageTest, ProgramsRunFromTheirInstalledPaths) {
  install();

  RunResult version = sh("/usr/sbin/loadscope -version");
  EXPECT_EQ(version.exit_status, 0) << version.describe();
  EXPECT_EQ(version.out, "Version: 1.2.2\n");

  // One sample into the dashboard files, which the system's own PHP reads.
  ASSERT_TRUE(root->make_directory("/etc/orvanesuite"));
  RunResult sample = sh("/usr/sbin/loadscope -run");
  EXPECT_EQ(sample.exit_status, 0) << sample.describe();
  EXPECT_TRUE(sample.out.starts_with("Metrics Version: 1.2.2\n")) << sample.describe();
  EXPECT_NE(message_of(sample.err).find("CPU: "), std::string::npos) << sample.describe();
  if (exists("/usr/bin/php")) {
    RunResult php = sh(
        "php -r '$c = unserialize(file_get_contents(\"/etc/orvanesuite/DASHBOARD_CPU_MAP\"));"
        " $m = unserialize(file_get_contents(\"/etc/orvanesuite/DASHBOARD_CPU_MEM\"));"
        " echo is_array($c) && array_keys($c) === [1] && is_numeric($c[1])"
        " && is_array($m) && array_keys($m) === [1] && is_numeric($m[1]) ? \"ok\" : \"bad\";'");
    EXPECT_EQ(php.out, "ok") << php.describe();
  } else {
    std::cout << "no PHP in this system: the dashboard files are not read back\n";
  }

  RunResult table = sh("/usr/sbin/loadscope -ps");
  EXPECT_EQ(table.exit_status, 0) << table.describe();
  size_t last_line = table.out.rfind('\n', table.out.size() - 2);
  std::string total = table.out.substr(last_line == std::string::npos ? 0 : last_line + 1);
  EXPECT_TRUE(total.starts_with("Total:....................")) << table.out;
}

TEST_P(PackageTest, DaemonStartsOnceFromItsInstalledPath) {
  install();

  // Started with a descriptor that is not close-on-exec, which the
  // background copy must not inherit: glibc 2.31 (Debian 11) lacks the call
  // that closes such descriptors in the child, and the way chosen instead when
  // the program runs is the one Debian 10 gets.
  RunResult start = sh("exec 7</etc/os-release; exec /usr/sbin/loadscope");
  EXPECT_EQ(start.exit_status, 0) << start.describe();
  EXPECT_EQ(start.out + start.err, "");
  pid_t daemon = 0;
  ASSERT_TRUE(wait_until([&] { return (daemon = daemon_in_pid_file()) > 0; }))
      << root->read_file(kDaemonLog).value_or("");
  // The daemon's own descriptors are 0 to 4; nothing of its own gets to 7.
  std::error_code no_such_descriptor;
  std::filesystem::path inherited =
      std::filesystem::read_symlink("/proc/" + std::to_string(daemon) + "/fd/7", no_such_descriptor);
  EXPECT_TRUE(no_such_descriptor) << "the daemon inherited descriptor 7: " << inherited;
  EXPECT_TRUE(wait_until([&] {
    return root->read_file(kDaemonLog).value_or("").find("Running...") != std::string::npos;
  }));

  RunResult again = sh("/usr/sbin/loadscope");
  EXPECT_EQ(again.exit_status, 0) << again.describe();
  EXPECT_EQ(message_of(again.err), "Unable to run: daemon: Resource temporarily unavailable\n");
  EXPECT_EQ(daemon_in_pid_file(), daemon);
  EXPECT_EQ(root->processes().size(), 1u);
  EXPECT_TRUE(root->kill_processes());
}

TEST_P(PackageTest, RemoveStopsADaemonStartedByHand) {
  install();
  // No policy-rc.d to forbid it (images built for containers have one).
  ASSERT_TRUE(root->remove("/usr/sbin/policy-rc.d"));
  ASSERT_GT(start_daemon_by_hand(), 0);

  // No systemd here: only the removal script's own stop can end it. dpkg
  // returns after the script has waited for the daemon to end.
  RunResult removed = sh(std::string("dpkg -r ") + kPackage);
  ASSERT_EQ(removed.exit_status, 0) << removed.describe();
  EXPECT_EQ(daemon_in_pid_file(), 0) << "the daemon runs on after the package's removal";
  EXPECT_TRUE(root->processes().empty());
  EXPECT_TRUE(root->kill_processes());
}

TEST_P(PackageTest, RemoveSparesAnotherProcessNamedByAStalePidFile) {
  install();
  // A stale pid file naming a process that is not the daemon (here the
  // shell's sleep): the removal must not touch it.
  RootProcess other = root->start({"/bin/sleep", "1000"}, {.env = {kPath}});
  ASSERT_GT(other.pid(), 0);
  ASSERT_TRUE(root->write_file(kPidFile, std::to_string(other.pid())));

  RunResult removed = sh(std::string("dpkg -r ") + kPackage);
  ASSERT_EQ(removed.exit_status, 0) << removed.describe();
  EXPECT_TRUE(other.running()) << "the removal killed a process that is not the daemon";
}

TEST_P(PackageTest, RunliftStopsBeforeTheDownloadWithoutAServer) {
  install();
  // A server setting that names no host: whatever default the package was
  // built with, the run goes only as far as the check before the stage that
  // would reach the network, writing its progress on the way.
  ASSERT_TRUE(root->make_directory("/usr/share/orvanesuite/ressources/logs/web"));
  RunResult run = root->run({"/usr/sbin/runlift"},
                            {.env = {kPath, "RUNLIFT_SERVER=no/server"}, .timeout = 60s});
  EXPECT_EQ(run.exit_status, 1) << run.describe();
  const std::string reason =
      "The download server in RUNLIFT_SERVER is not a host or host:port: no/server";
  size_t last_line = run.err.rfind('\n', run.err.size() - 2);
  EXPECT_EQ(message_of(run.err.substr(last_line == std::string::npos ? 0 : last_line + 1)),
            reason + "\n")
      << run.describe();
  EXPECT_EQ(root->read_file(kProgressFile).value_or(""),
            "a:2:{s:5:\"POURC\";i:110;s:4:\"TEXT\";s:" + std::to_string(reason.size()) + ":\"" +
                reason + "\";}");
  if (exists("/usr/bin/php")) {
    RunResult php = sh(std::string("php -r '$p = unserialize(file_get_contents(\"") + kProgressFile +
                       "\")); echo $p[\"POURC\"], \" \", strlen($p[\"TEXT\"]);'");
    EXPECT_EQ(php.out, "110 " + std::to_string(reason.size())) << php.describe();
  }
  EXPECT_TRUE(root->processes().empty());
}

TEST_P(PackageTest, InstalledUnitVerifies) {
  if (!exists("/usr/bin/systemd-analyze")) {
    GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
  }
  install();
  // verify names unknown keys and unparsable values as warnings and still
  // exits 0, so any output is a failure. It also checks that ExecStart's
  // program and the Documentation page exist: both are the installed ones.
  RunResult verify = sh(std::string("systemd-analyze verify ") + kUnit);
  EXPECT_EQ(verify.exit_status, 0) << verify.describe();
  EXPECT_EQ(verify.out + verify.err, "");
  // The timer starts logrotate's own service, where logrotate is installed.
  if (exists("/lib/systemd/system/logrotate.service")) {
    RunResult timer = sh(std::string("systemd-analyze verify ") + kTimer);
    EXPECT_EQ(timer.exit_status, 0) << timer.describe();
    EXPECT_EQ(timer.out + timer.err, "");
  }
}

TEST_P(PackageTest, RemoveKeepsTheConffileAndPurgeRemovesEverything) {
  install();
  // As a daemon that has run, with one rotation behind it, leaves them.
  ASSERT_TRUE(root->write_file(kDaemonLog, "Running...\n", 0640));
  ASSERT_TRUE(root->write_file(std::string(kDaemonLog) + ".1.gz", "Running...\n", 0640));
  // runlift's log with a rotated copy and its lock, as runs leave them, and
  // the pid file of a daemon that has ended.
  ASSERT_TRUE(root->write_file(kRunliftLog, "Done\n", 0640));
  ASSERT_TRUE(root->write_file(std::string(kRunliftLog) + ".1.gz", "Done\n", 0640));
  ASSERT_TRUE(root->write_file(kRunliftLock, "", 0600));
  ASSERT_TRUE(root->write_file(kPidFile, "12345", 0644));

  RunResult removed = sh(std::string("dpkg -r ") + kPackage);
  ASSERT_EQ(removed.exit_status, 0) << removed.describe();
  EXPECT_EQ(status(), "deinstall ok config-files");
  for (const InstalledFile& file : kFiles) EXPECT_FALSE(exists(file.path)) << file.path;
  EXPECT_TRUE(exists(kConffile)) << "the administrator's configuration stays until purge";
  EXPECT_TRUE(exists(kSettingsFile)) << "the administrator's configuration stays until purge";
  EXPECT_TRUE(exists(kDaemonLog));
  EXPECT_TRUE(exists(kRunliftLog));
  EXPECT_FALSE(exists(kPidFile)) << "the pid file of no daemon stays after the removal";
  if (has_systemd_helper()) {
    EXPECT_EQ(link_target(kMaskLink), "/dev/null\n") << "a removed unit is masked";
  }

  RunResult purged = sh(std::string("dpkg -P ") + kPackage);
  ASSERT_EQ(purged.exit_status, 0) << purged.describe();
  EXPECT_EQ(status(), "");
  for (const std::string& path :
       {std::string(kConffile), std::string(kSettingsFile), std::string("/etc/orvane-tools"),
        std::string(kDaemonLog), std::string(kDaemonLog) + ".1.gz", std::string(kRunliftLog),
        std::string(kRunliftLog) + ".1.gz", std::string(kRunliftLock), std::string(kMaskLink),
        std::string(kWantsLink), std::string(kTimerWantsLink)}) {
    EXPECT_FALSE(exists(path)) << path;
  }
}

// Where policy-rc.d forbids service actions (an image being built, a chroot),
// the removal stops no daemon, as invoke-rc.d would not, and leaves the pid
// file the running daemon holds.
TEST_P(PackageTest, RemoveStopsNothingWherePolicyRcDForbidsIt) {
  install();
  ASSERT_TRUE(root->write_file("/usr/sbin/policy-rc.d", "#!/bin/sh\nexit 101\n", 0755));
  pid_t daemon = start_daemon_by_hand();
  ASSERT_GT(daemon, 0);

  RunResult removed = sh(std::string("dpkg -r ") + kPackage);
  ASSERT_EQ(removed.exit_status, 0) << removed.describe();
  EXPECT_NE(removed.err.find("policy-rc.d forbids stopping it"), std::string::npos)
      << removed.describe();
  EXPECT_EQ(daemon_in_pid_file(), daemon) << "the daemon was stopped against policy-rc.d";
  EXPECT_TRUE(root->kill_processes());
}

INSTANTIATE_TEST_SUITE_P(Systems, PackageTest, testing::ValuesIn(kSystems),
                         [](const testing::TestParamInfo<System>& system) { return system.param.name; });

}  // namespace
}  // namespace e2e
