// The built Debian package, installed with dpkg in a throwaway root: its files
// land where they are stated, the programs run from their installed paths,
// the unit verifies, the maintainer scripts start nothing without systemd,
// and removal and purge take everything away again.
//
// The package is the one named by $ORVANE_DEB (`make test` builds it with
// `make deb` first and sets it); without it the tests are skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/support/throwaway_root.h"
#include "tests/support/temp_dir.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPackage = "orvane-tools";
constexpr const char* kDebInRoot = "/tmp/orvane-tools.deb";
constexpr const char* kPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
constexpr const char* kUnit = "/lib/systemd/system/loadscope.service";
constexpr const char* kConffile = "/etc/logrotate.d/loadscope";
constexpr const char* kWantsLink = "/etc/systemd/system/multi-user.target.wants/loadscope.service";
constexpr const char* kMaskLink = "/etc/systemd/system/loadscope.service";
constexpr const char* kDaemonLog = "/var/log/loadscope-daemon.log";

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
    {"/usr/share/doc/orvane-tools/copyright", 0644},
    {"/usr/share/doc/orvane-tools/changelog.gz", 0644},
};

class PackageTest : public ThrowawayRootTest {
 protected:
  void SetUp() override {
    ThrowawayRootTest::SetUp();
    if (IsSkipped()) return;
    const char* deb = std::getenv("ORVANE_DEB");
    if (deb == nullptr || *deb == '\0') {
      GTEST_SKIP() << "ORVANE_DEB names no package: `make test` builds one with `make deb` and "
                      "sets it, or set it to a built orvane-tools_*.deb";
    }
    std::string bytes = test_support::read_file(deb);
    ASSERT_FALSE(bytes.empty()) << "cannot read the package " << deb;
    ASSERT_TRUE(root.write_file(kDebInRoot, bytes));
    // Where systemd runs and the root can see its run-time directory, the
    // maintainer scripts would talk to the machine's systemd: hide it.
    ASSERT_TRUE(root.remove("/run/systemd"));
    if (status() != "") {
      GTEST_SKIP() << kPackage << " is already known to this machine's dpkg (" << status() << ")";
    }
  }

  RunResult sh(const std::string& command) {
    return root.run({"/bin/sh", "-c", command}, {.env = {kPath}, .timeout = 120s});
  }

  // dpkg's "want ok state" of the package; empty when it knows nothing of it.
  std::string status() {
    RunResult query = sh(std::string("dpkg-query -W -f='${Status}' ") + kPackage + " 2>/dev/null");
    return query.exit_status == 0 ? query.out : "";
  }

  void install() {
    RunResult installed = sh(std::string("dpkg -i ") + kDebInRoot);
    ASSERT_EQ(installed.exit_status, 0) << installed.describe();
    ASSERT_EQ(status(), "install ok installed");
  }

  bool exists(const std::string& path) { return root.file_status(path).has_value(); }

  std::string link_target(const std::string& path) {
    RunResult link = sh("readlink '" + path + "'");
    return link.exit_status == 0 ? link.out : "";
  }

  // The maintainer scripts record the unit's enablement only where
  // deb-systemd-helper is installed (package init-system-helpers).
  bool has_systemd_helper() { return exists("/usr/bin/deb-systemd-helper"); }
};

TEST_F(PackageTest, InstallPutsTheFilesInPlaceAndStartsNothing) {
  install();

  for (const InstalledFile& file : kFiles) {
    auto status = root.file_status(file.path);
    ASSERT_TRUE(status.has_value()) << file.path << " is not installed";
    EXPECT_TRUE(S_ISREG(status->st_mode)) << file.path;
    EXPECT_EQ(status->st_mode & 07777, file.mode) << file.path;
    EXPECT_EQ(status->st_uid, 0u) << file.path;
  }
  std::string source = std::getenv("SOURCE_DIR") ? std::getenv("SOURCE_DIR") : "";
  EXPECT_EQ(root.read_file(kConffile),
            test_support::read_file(source + "/packaging/loadscope.logrotate"));
  RunResult conffiles = sh(std::string("dpkg-query -W -f='${Conffiles}' ") + kPackage);
  EXPECT_NE(conffiles.out.find(std::string(kConffile) + " "), std::string::npos) << conffiles.out;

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
  EXPECT_TRUE(root.processes().empty()) << "the package started a process";
  EXPECT_FALSE(exists("/run/loadscope.pid"));
  EXPECT_FALSE(exists(kDaemonLog));
  if (has_systemd_helper()) {
    EXPECT_EQ(link_target(kWantsLink), std::string(kUnit) + "\n") << "enabled for the next boot";
  }
}

TEST_F(PackageTest, ProgramsRunFromTheirInstalledPaths) {
  install();

  RunResult version = sh("/usr/sbin/loadscope -version");
  EXPECT_EQ(version.exit_status, 0) << version.describe();
  EXPECT_EQ(version.out, "Version: 1.2.2\n");

  RunResult table = sh("/usr/sbin/loadscope -ps");
  EXPECT_EQ(table.exit_status, 0) << table.describe();
  size_t last_line = table.out.rfind('\n', table.out.size() - 2);
  std::string total = table.out.substr(last_line == std::string::npos ? 0 : last_line + 1);
  EXPECT_TRUE(total.starts_with("Total:....................")) << table.out;

  // runlift would start upgrading: only its loading is checked. ldd runs the
  // dynamic loader in its tracing mode, which never enters the program.
  RunResult libraries = sh("test -x /usr/sbin/runlift && ldd /usr/sbin/runlift");
  EXPECT_EQ(libraries.exit_status, 0) << libraries.describe();
  EXPECT_EQ(libraries.out.find("not found"), std::string::npos) << libraries.out;
  EXPECT_NE(libraries.out.find("libcurl"), std::string::npos) << libraries.out;
}

TEST_F(PackageTest, InstalledUnitVerifies) {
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
}

TEST_F(PackageTest, RemoveKeepsTheConffileAndPurgeRemovesEverything) {
  install();
  // As a daemon that has run, with one rotation behind it, leaves them.
  ASSERT_TRUE(root.write_file(kDaemonLog, "Running...\n", 0640));
  ASSERT_TRUE(root.write_file(std::string(kDaemonLog) + ".1", "Running...\n", 0640));

  RunResult removed = sh(std::string("dpkg -r ") + kPackage);
  ASSERT_EQ(removed.exit_status, 0) << removed.describe();
  EXPECT_EQ(status(), "deinstall ok config-files");
  for (const InstalledFile& file : kFiles) EXPECT_FALSE(exists(file.path)) << file.path;
  EXPECT_TRUE(exists(kConffile)) << "the administrator's configuration stays until purge";
  EXPECT_TRUE(exists(kDaemonLog));
  if (has_systemd_helper()) {
    EXPECT_EQ(link_target(kMaskLink), "/dev/null\n") << "a removed unit is masked";
  }

  RunResult purged = sh(std::string("dpkg -P ") + kPackage);
  ASSERT_EQ(purged.exit_status, 0) << purged.describe();
  EXPECT_EQ(status(), "");
  for (const char* path : {kConffile, kDaemonLog, "/var/log/loadscope-daemon.log.1", kMaskLink,
                           kWantsLink}) {
    EXPECT_FALSE(exists(path)) << path;
  }
}

}  // namespace
}  // namespace e2e
