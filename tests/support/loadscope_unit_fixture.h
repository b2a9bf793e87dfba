// The fixture of the tests of loadscope under a real systemd: one container
// (BootedSystemd) for the whole test program, booted before the first test,
// with the built package copied in; each test starts from the package
// installed and its unit as shipped, and reads the unit's state, the pid
// file, the journal, the daemon's log and its files through the helpers
// below.
//
// The package is the one named by $ORVANE_DEB (`make test` builds it with
// `make deb` first and sets it). Without it, or where systemd cannot boot,
// every test is skipped with the reason.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/booted_systemd.h"
#include "tests/support/wait_until.h"

namespace test_support {

// Every check of the container runs commands in it: a few times a second is enough.
inline constexpr std::chrono::milliseconds kPollInterval{200};

// `condition`, checked every kPollInterval until it holds or `timeout` has passed.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  return test_support::wait_until(condition, timeout, kPollInterval);
}

inline constexpr const char* kUnit = "loadscope.service";
inline constexpr const char* kPidFile = "/run/loadscope.pid";
inline constexpr const char* kDaemonLog = "/var/log/loadscope-daemon.log";
inline constexpr const char* kDataDirectory = "/etc/orvanesuite";
inline constexpr const char* kDropInDirectory = "/etc/systemd/system/loadscope.service.d";
inline constexpr const char* kDashboardFiles[] = {"DASHBOARD_CPU_MAP", "DASHBOARD_CPU_MEM",
                                                  "DASHBOARD_CPU_CUR", "DASHBOARD_MEM_CUR"};

// The daemon samples every ten seconds plus the one-second CPU window; a
// wait for samples fails only after this, which leaves room for the most
// loaded machine. A wait for anything else (a file, a process, a listener)
// fails only after kEventTimeout.
inline constexpr std::chrono::seconds kSampleTimeout{120};
inline constexpr std::chrono::seconds kEventTimeout{60};
// The unit's RestartSec.
inline constexpr std::chrono::seconds kRestartDelay{10};
// The first process table comes after six samples, about a minute after the start.
inline constexpr int kSamplesBeforeTable = 6;
inline constexpr std::chrono::seconds kProcessTableTimeout{300};

// A file inside the container as `stat` and `cat` see it.
struct FileFacts {
  bool exists = false;
  std::string owner;  // "user:group"
  std::string mode;   // octal permission bits, as "600"
  std::string content;
};

class LoadscopeUnitTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Runs `command` inside with /bin/sh.
  ContainerCommandResult sh(const std::string& command,
                            std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // systemctl `verb` on the unit, with systemctl's own time limit.
  ContainerCommandResult systemctl(const std::string& verb);

  // Installs the package with dpkg, with a policy-rc.d that forbids starting
  // services or none; true when dpkg succeeded (a failure is a test failure).
  bool install_package(bool policy_forbids_starts);
  bool purge_package();

  // The unit's MainPID (0 when it has none), ActiveState, and the pid file's
  // content (nullopt when there is no such file).
  pid_t main_pid();
  std::string active_state();
  std::optional<std::string> pid_file();
  // The ids of the processes named loadscope inside.
  std::vector<pid_t> daemon_processes();
  // The first argument of a process ("[loadscope]" for the daemon).
  std::string first_argument(pid_t pid);

  // The unit's journal (messages of systemd about it and its own output),
  // one line per message, or only its warnings and errors; a test notes its
  // size and looks at what follows.
  std::vector<std::string> journal(bool warnings_only = false);
  // Lines after the first `mark` that mention a process id file: systemd's
  // warnings and notes about reading the pid file.
  std::vector<std::string> pid_file_messages(size_t mark);

  // Sample lines (" CPU: ") in the daemon's log; waits until there are at
  // least `count` of them.
  int samples();
  bool wait_for_samples(int count, std::chrono::seconds timeout = kSampleTimeout);

  FileFacts file(const std::string& path);
  // Replaces or removes the unit's drop-in (an empty text removes it) and
  // reloads systemd.
  void set_drop_in(const std::string& service_section);

  // The container, booted for the whole program.
  static BootedSystemd& machine();
};

// The entries of a serialized array file's content; -1 when it is no array.
long array_entries(const std::string& content);
// The keys of a serialized keyed array, empty when it is none.
std::vector<std::string> array_keys(const std::string& content);
// `lines` joined by line feeds, for assertion messages.
std::string joined(const std::vector<std::string>& lines);

}  // namespace test_support
