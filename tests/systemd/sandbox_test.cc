// The daemon in its sandbox under a real systemd, with the unit as shipped:
// it samples whether or not its data directory exists, keeps a dashboard
// file's owner and mode with exactly the capabilities the unit grants (each
// one shown needed), writes the process table after its first minute with
// other users' processes in it while its log is rotated, and can reach no
// network and write no file but its own.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/loadscope_unit_fixture.h"

namespace systemd_test {
namespace {

using namespace test_support;

using namespace std::chrono_literals;
using LoadscopeSandboxTest = LoadscopeUnitTest;

const std::string kCpuHistory = std::string(kDataDirectory) + "/DASHBOARD_CPU_MAP";
const std::string kMemoryHistory = std::string(kDataDirectory) + "/DASHBOARD_CPU_MEM";
const std::string kProcessTable = std::string(kDataDirectory) + "/ps_mem.array";

// The unit's capabilities, as systemctl shows them.
const char* const kCapabilities[] = {"cap_chown", "cap_dac_override", "cap_fowner"};

// Three samples in a history file that only its owner, nobody, may read, in
// a data directory that belongs to nobody too (the web interface's user, on
// an appliance).
constexpr const char* kNobodysHistory =
    R"(a:3:{s:1:"1";s:4:"10.0";s:1:"2";s:4:"20.0";s:1:"3";s:4:"30.0";})";

constexpr const char* kListenAddress = "127.0.0.1:7777";

// A shell command that connects to the listener and prints `label` followed
// by "connected" or "not connected"; bash gives the reason on standard error.
std::string connect_command(const std::string& label) {
  return "if : 3<>/dev/tcp/127.0.0.1/7777; then echo " + label + "connected; else echo " + label +
         "not connected; fi";
}

bool has(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// Mount points of the process's mount namespace that are mounted writable.
std::set<std::string> writable_mounts(const std::string& mountinfo) {
  std::set<std::string> mounts;
  std::istringstream lines(mountinfo);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point, options;
    fields >> id >> parent >> device >> root >> mount_point >> options;
    if (options.starts_with("rw")) mounts.insert(mount_point);
  }
  return mounts;
}

TEST_F(LoadscopeSandboxTest, StartsWithoutItsDataDirectoryAndTakesOneCreatedLaterAtTheNextStart) {
  ASSERT_TRUE(systemctl("stop").ok());
  ASSERT_TRUE(sh(std::string("rm -rf ") + kDataDirectory).ok());
  int before = samples();
  ContainerCommandResult started = systemctl("start");
  ASSERT_TRUE(started.ok()) << started.describe();
  ASSERT_TRUE(wait_for_samples(before + 1)) << "no sample logged without " << kDataDirectory;
  EXPECT_EQ(active_state(), "active");

  // Created while the daemon runs: its mounts were made at its start, so the
  // directory is part of the read-only /etc it sees.
  ASSERT_TRUE(sh(std::string("mkdir -m 0755 ") + kDataDirectory).ok());
  ASSERT_TRUE(wait_for_samples(samples() + 1));
  EXPECT_EQ(sh(std::string("ls -A ") + kDataDirectory).out, "")
      << "the running daemon wrote into a directory created after its start";

  ASSERT_TRUE(systemctl("restart").ok());
  ASSERT_TRUE(wait_for_samples(samples() + 1));
  // The current-value files are written after the sample's line.
  std::string missing;
  EXPECT_TRUE(eventually(
      [&] {
        missing.clear();
        for (const char* name : kDashboardFiles) {
          if (!file(std::string(kDataDirectory) + "/" + name).exists)
            missing += " " + std::string(name);
        }
        return missing.empty();
      },
      kSampleTimeout))
      << "missing after the restart:" << missing;
}

TEST_F(LoadscopeSandboxTest, KeepsADashboardFilesOwnerAndModeWithItsCapabilitiesAndNoFewer) {
  std::string granted;
  for (const char* capability : kCapabilities) {
    granted += std::string(granted.empty() ? "" : " ") + capability;
  }
  ASSERT_EQ(sh(std::string("systemctl show -P CapabilityBoundingSet ") + kUnit).out,
            granted + "\n");

  struct Case {
    const char* without;  // the capability taken away ("" for none)
    long entries;         // the history's entries after one sample
    const char* why;
  };
  const Case cases[] = {
      {"", 4, "the unit as shipped: one more sample, owner and mode kept"},
      {"cap_chown", 3, "the new file cannot be given the old owner: the sample is lost"},
      {"cap_fowner", 3,
       "the new file, now nobody's, cannot be given the old mode: the sample is lost"},
      {"cap_dac_override", 3,
       "the old file cannot be read, nor a new one made in nobody's directory: the sample is lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("without ") + (*c.without ? c.without : "nothing") + ": " + c.why);
    ASSERT_TRUE(systemctl("stop").ok());
    ContainerCommandResult prepared =
        sh(std::string("mkdir -p ") + kDataDirectory + " && printf '%s' '" + kNobodysHistory +
           "' > " + kCpuHistory + " && chown nobody:nogroup " + kDataDirectory + " " + kCpuHistory +
           " && chmod 0755 " + kDataDirectory + " && chmod 0600 " + kCpuHistory);
    ASSERT_TRUE(prepared.ok()) << prepared.describe();
    std::string kept;
    for (const char* capability : kCapabilities) {
      if (std::string(capability) != c.without) kept += std::string(" ") + capability;
    }
    set_drop_in(*c.without ? "CapabilityBoundingSet=\nCapabilityBoundingSet=" + kept : "");
    int before = samples();
    ASSERT_TRUE(systemctl("start").ok());
    ASSERT_TRUE(wait_for_samples(before + 1));

    FileFacts history = file(kCpuHistory);
    EXPECT_EQ(history.owner, "nobody:nogroup");
    EXPECT_EQ(history.mode, "600");
    EXPECT_EQ(array_entries(history.content), c.entries) << history.content;
  }
  set_drop_in("");
  ASSERT_TRUE(sh(std::string("chown root:root ") + kDataDirectory).ok());
}

// What README tells an administrator whose web interface does not run as
// root: the daemon's new files are 0640 root:root (its umask 027), and a
// set-group-ID data directory hands its group to them from the start. The
// log is 0640 root:root too.
TEST_F(LoadscopeSandboxTest, NewFilesAre0640AndTakeTheGroupOfASetgidDataDirectory) {
  struct Case {
    const char* directory_mode;
    const char* owner;  // of the new dashboard files
  };
  const Case cases[] = {{"0755", "root:root"}, {"2755", "root:nogroup"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("data directory ") + c.directory_mode + " root:nogroup");
    ASSERT_TRUE(systemctl("stop").ok());
    ContainerCommandResult prepared =
        sh(std::string("rm -rf ") + kDataDirectory + " && mkdir -m " + c.directory_mode + " " +
           kDataDirectory + " && chgrp nogroup " + kDataDirectory);
    ASSERT_TRUE(prepared.ok()) << prepared.describe();
    int before = samples();
    ASSERT_TRUE(systemctl("start").ok());
    ASSERT_TRUE(wait_for_samples(before + 1));
    for (const char* name : kDashboardFiles) {
      FileFacts created = file(std::string(kDataDirectory) + "/" + name);
      EXPECT_EQ(created.owner, c.owner) << name;
      EXPECT_EQ(created.mode, "640") << name;
    }
  }
  FileFacts log = file(kDaemonLog);
  EXPECT_EQ(log.owner, "root:root");
  EXPECT_EQ(log.mode, "640");
  ASSERT_TRUE(
      sh(std::string("chgrp root ") + kDataDirectory + " && chmod 0755 " + kDataDirectory).ok());
}

TEST_F(LoadscopeSandboxTest, ReachesNoNetworkAndWritesNoFileButItsOwn) {
  // A listener inside the container, which a client outside the sandbox
  // reaches (the program handed the listening socket keeps it open).
  ContainerCommandResult listening =
      sh(std::string("systemd-run --quiet --unit=orvane-test-listener "
                     "/usr/bin/systemd-socket-activate --listen=") +
         kListenAddress + " /bin/sleep infinity");
  ASSERT_TRUE(listening.ok()) << listening.describe();
  EXPECT_TRUE(
      eventually([&] { return sh("bash -c '" + connect_command("") + "'").out == "connected\n"; },
                 kEventTimeout))
      << "the listener cannot be reached from outside the sandbox either";

  // The same attempt from inside the unit's sandbox: a step before the daemon.
  set_drop_in("ExecStartPre=/bin/bash -c '" + connect_command("network probe: ") + "'");
  size_t mark = journal().size();
  ASSERT_TRUE(systemctl("restart").ok());
  std::vector<std::string> lines = journal();
  lines.erase(lines.begin(), lines.begin() + static_cast<long>(std::min(mark, lines.size())));
  EXPECT_TRUE(has(lines, "network probe: not connected")) << joined(lines);
  EXPECT_FALSE(has(lines, "network probe: connected")) << joined(lines);
  EXPECT_EQ(sh("bash -c '" + connect_command("") + "'").out, "connected\n")
      << "the listener went away: the probe proves nothing";
  for (const std::string& line : lines) {
    if (line.find("/dev/tcp") != std::string::npos) std::cout << "[ sandbox  ] " << line << "\n";
  }
  set_drop_in("");
  ASSERT_TRUE(systemctl("restart").ok());
  sh("systemctl stop orvane-test-listener");

  // What the running daemon may write: its own three paths, its private
  // temporary directories, /proc (its kernel settings read-only) and its
  // private /dev.
  pid_t daemon = main_pid();
  ASSERT_GT(daemon, 0);
  std::set<std::string> writable =
      writable_mounts(sh("cat /proc/" + std::to_string(daemon) + "/mountinfo").out);
  const std::set<std::string> allowed = {kDataDirectory, kPidFile,   kDaemonLog,
                                         "/tmp",         "/var/tmp", "/proc"};
  for (const std::string& mount : writable) {
    EXPECT_TRUE(allowed.contains(mount) || mount.starts_with("/dev/"))
        << mount << " is writable in the daemon's sandbox";
  }
  for (const char* own : {kPidFile, kDaemonLog}) {
    EXPECT_TRUE(writable.contains(own)) << own << " is not writable in the daemon's sandbox";
  }
}

TEST_F(LoadscopeSandboxTest, WritesTheProcessTableAfterItsFirstMinuteWhileItsLogIsRotated) {
  // A process of another user, under a name of its own.
  ContainerCommandResult other_user =
      sh("systemd-run --quiet --unit=orvane-test-nobody -p User=nobody "
         "/bin/bash -c 'exec -a orvane-probe-nobody /bin/sleep 600'");
  ASSERT_TRUE(other_user.ok()) << other_user.describe();
  ASSERT_TRUE(
      eventually([&] { return sh("ps -o user= -C sleep").out == "nobody\n"; }, kEventTimeout));

  ASSERT_TRUE(systemctl("stop").ok());
  ASSERT_TRUE(sh(std::string("mkdir -p ") + kDataDirectory + " && rm -f " + kProcessTable).ok());
  int before = samples();
  // Taken while no daemon runs (a missing history counts as empty): each of
  // the six samples before the table adds one entry, however slow they are.
  long cpu_entries = std::max(0L, array_entries(file(kCpuHistory).content));
  long memory_entries = std::max(0L, array_entries(file(kMemoryHistory).content));
  auto started_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(systemctl("start").ok());
  ASSERT_TRUE(wait_for_samples(before + 2));

  // logrotate's copytruncate while the daemon writes: the next line lands at
  // the start of the emptied log, the earlier ones are in the copy.
  ContainerCommandResult rotated =
      sh(std::string("logrotate --force --state /tmp/logrotate.state "
                     "/etc/logrotate.d/loadscope"));
  ASSERT_TRUE(rotated.ok()) << rotated.describe();
  // The copy is compressed at once (the daemon never writes into it).
  ContainerCommandResult copy = sh("gzip -dc " + std::string(kDaemonLog) + ".1.gz");
  EXPECT_NE(copy.out.find(" CPU: "), std::string::npos) << copy.describe();
  ASSERT_TRUE(wait_for_samples(1)) << "nothing logged after the rotation";
  std::string log = file(kDaemonLog).content;
  EXPECT_TRUE(log.starts_with("20") && log.find('\0') == std::string::npos)
      << "the rotated log does not begin with a log line: " << log.substr(0, 60);

  ASSERT_TRUE(eventually([&] { return file(kProcessTable).exists; }, kProcessTableTimeout))
      << "no process table " << kProcessTableTimeout.count() << " s after the start";
  auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at).count();
  std::cout << "[ figure   ] first process table " << seconds << " s after the start\n";
  std::vector<std::string> names = array_keys(file(kProcessTable).content);
  for (const char* name : {"orvane-probe-nobody", "loadscope"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end())
        << name << " is missing from the process table: " << joined(names);
  }
  EXPECT_GE(array_entries(file(kCpuHistory).content), cpu_entries + kSamplesBeforeTable);
  EXPECT_GE(array_entries(file(kMemoryHistory).content), memory_entries + kSamplesBeforeTable);
  for (const char* current : {"DASHBOARD_CPU_CUR", "DASHBOARD_MEM_CUR"}) {
    EXPECT_NE(file(std::string(kDataDirectory) + "/" + current).content, "") << current;
  }
  sh("systemctl stop orvane-test-nobody");
}

}  // namespace
}  // namespace systemd_test
