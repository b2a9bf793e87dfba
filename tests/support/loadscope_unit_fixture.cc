/*
 * Provides the fixture for tests under a booted systemd. A global test environment boots one
 * container before any test and copies the package in. It records in two strings why tests must be
 * skipped, and each test's SetUp reads them. Because every test shares the container, SetUp also
 * undoes what earlier tests may have left: the start policy, the drop-in and the unit's failed
 * state. It then reinstalls the package when it is missing. The helpers run shell commands through
 * sh() and turn their output into values: pids, states, line lists and file facts.
 */
#include "tests/support/loadscope_unit_fixture.h"

#include <cstdlib>
#include <memory>
#include <sstream>

#include "serialized/unserialize.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPackage = "orvane-tools";
constexpr const char* kDebInside = "/var/tmp/orvane-tools.deb";
constexpr const char* kPolicy = "/usr/sbin/policy-rc.d";

// Made in the environment's SetUp and released in TearDown; it stays null when the system to boot
// is missing, which is why the tests check missing_system before calling machine().
std::unique_ptr<BootedSystemd> container;
// Why the system to boot cannot be had; empty when it can.
std::string missing_system;

// The system whose systemd is booted: the host's, or with
// ORVANE_SYSTEMD_ON=old-root the old build root ($ORVANE_OLD_ROOT, a Debian
// 11 system), whose systemd is older. Empty (with missing_system set) when
// the old root is asked for but not named.
std::string system_to_boot() {
  const char* on = std::getenv("ORVANE_SYSTEMD_ON");
  // Any value other than exactly "old-root", or none, boots the host's own root.
  if (on == nullptr || std::string(on) != "old-root") return "/";
  const char* root = std::getenv("ORVANE_OLD_ROOT");
  if (root == nullptr || *root == '\0') {
    missing_system =
        "ORVANE_OLD_ROOT names no old build root: `make test` sets it "
        "(scripts/old-root.sh path)";
    return "";
  }
  return root;
}
// Why the tests cannot run although systemd booted; empty when they can.
std::string missing_package;

// Boots the container once for every test of the program, and copies the
// package in.
class ContainerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string system = system_to_boot();
    // Nothing is booted when the system is missing; each test then skips with the reason.
    if (system.empty()) return;
    container = std::make_unique<BootedSystemd>(system);
    const char* deb = std::getenv("ORVANE_DEB");
    if (deb == nullptr || *deb == '\0') {
      missing_package =
          "ORVANE_DEB names no package: `make test` builds one with `make deb` and "
          "sets it, or set it to a built orvane-tools_*.deb";
      return;
    }
    // When the container did not boot, no copy is tried and missing_package stays empty; the tests
    // then skip on the readiness check instead.
    if (!container->ready()) return;
    ContainerCommandResult copy =
        container->run(std::string("cat > ") + kDebInside, {.stdin_file = deb});
    if (!copy.ok()) {
      missing_package =
          std::string("cannot copy ") + deb + " into the container: " + copy.describe();
    }
  }
  void TearDown() override { container.reset(); }
};

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ContainerEnvironment);

// Splits on '\n'; a trailing newline adds no empty last line, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

BootedSystemd& LoadscopeUnitTest::machine() { return *container; }

void LoadscopeUnitTest::SetUp() {
  // Checked first because machine() dereferences the container, which is null in this case.
  if (!missing_system.empty()) GTEST_SKIP() << missing_system;
  if (!machine().ready()) GTEST_SKIP() << "systemd cannot boot here: " << machine().error();
  // The message about an unset package variable begins with the variable's name; any other message
  // is a failed copy, which fails the test instead of skipping it.
  if (missing_package.starts_with("ORVANE_DEB")) GTEST_SKIP() << missing_package;
  ASSERT_EQ(missing_package, "");
  // Every test starts from the package installed, its unit as shipped, and
  // no policy that forbids starting services (the host may have one).
  ContainerCommandResult reset =
      sh(std::string("rm -f ") + kPolicy + "; if [ -d " + kDropInDirectory + " ]; then rm -r " +
         kDropInDirectory + " && systemctl daemon-reload; fi; " + "systemctl reset-failed " +
         kUnit + " 2>/dev/null; true");
  // The command ends in true, so it fails only when it cannot be run at all; systemd is reloaded
  // only when a drop-in existed.
  ASSERT_TRUE(reset.ok()) << reset.describe();
  ContainerCommandResult status = sh(std::string("dpkg-query -W -f='${Status}' ") + kPackage);
  // Any status other than exactly this, including the empty output of a purged package, reinstalls
  // the package with no policy forbidding starts.
  if (status.out != "install ok installed") {
    ASSERT_TRUE(install_package(false));
  }
}

ContainerCommandResult LoadscopeUnitTest::sh(const std::string& command,
                                             std::chrono::milliseconds timeout) {
  return machine().run(command, {.timeout = timeout});
}

ContainerCommandResult LoadscopeUnitTest::systemctl(const std::string& verb) {
  return sh("systemctl " + verb + " " + kUnit, 120s);
}

bool LoadscopeUnitTest::install_package(bool policy_forbids_starts) {
  std::string policy = policy_forbids_starts ? std::string("printf '#!/bin/sh\\nexit 101\\n' > ") +
                                                   kPolicy + " && chmod 755 " + kPolicy
                                             : std::string("rm -f ") + kPolicy;
  // The policy step and dpkg are joined with &&, so a failed policy step skips dpkg and counts as
  // a failed install.
  ContainerCommandResult installed = sh(policy + " && dpkg -i " + kDebInside, 180s);
  // EXPECT records the failure without returning, so the caller may still ASSERT on the result.
  EXPECT_TRUE(installed.ok()) << installed.describe();
  return installed.ok();
}

bool LoadscopeUnitTest::purge_package() {
  ContainerCommandResult purged = sh(std::string("dpkg -P ") + kPackage, 180s);
  EXPECT_TRUE(purged.ok()) << purged.describe();
  return purged.ok();
}

pid_t LoadscopeUnitTest::main_pid() {
  // atol reads "123\n" as 123; empty or non-numeric output gives 0, the same as no main process.
  return static_cast<pid_t>(
      std::atol(sh(std::string("systemctl show -P MainPID ") + kUnit).out.c_str()));
}

std::string LoadscopeUnitTest::active_state() {
  return trimmed(sh(std::string("systemctl show -P ActiveState ") + kUnit).out);
}

std::optional<std::string> LoadscopeUnitTest::pid_file() {
  ContainerCommandResult read = sh(std::string("cat ") + kPidFile);
  if (!read.ok()) return std::nullopt;
  // The content is returned as read, with any trailing newline.
  return read.out;
}

std::vector<pid_t> LoadscopeUnitTest::daemon_processes() {
  std::vector<pid_t> pids;
  // pgrep -x matches the whole process name and prints one pid per line; no match gives no pids.
  for (const std::string& line : lines_of(sh("pgrep -x loadscope").out)) {
    pids.push_back(static_cast<pid_t>(std::atol(line.c_str())));
  }
  return pids;
}

std::string LoadscopeUnitTest::first_argument(pid_t pid) {
  std::string arguments = sh("cat /proc/" + std::to_string(pid) + "/cmdline").out;
  // /proc's cmdline separates the arguments with NUL bytes, so the text up to the first NUL is the
  // first argument.
  return arguments.substr(0, arguments.find('\0'));
}

std::vector<std::string> LoadscopeUnitTest::journal(bool warnings_only) {
  // --sync flushes messages logged just before, so the read sees them; -o cat prints the messages
  // alone.
  return lines_of(sh(std::string("journalctl --sync && journalctl -q -o cat --no-pager ") +
                     (warnings_only ? "-p warning " : "") + "-u " + kUnit)
                      .out);
}

std::vector<std::string> LoadscopeUnitTest::pid_file_messages(size_t mark) {
  std::vector<std::string> lines = journal();
  std::vector<std::string> found;
  // `mark` is a line count noted earlier from journal(); a mark at or past the end finds nothing,
  // and "PID" matches case-sensitively.
  for (size_t i = mark; i < lines.size(); ++i) {
    if (lines[i].find("PID") != std::string::npos) found.push_back(lines[i]);
  }
  return found;
}

int LoadscopeUnitTest::samples() {
  // Output that is not a number makes atoi give 0.
  return std::atoi(sh(std::string("grep -c ' CPU: ' ") + kDaemonLog).out.c_str());
}

bool LoadscopeUnitTest::wait_for_samples(int count, std::chrono::seconds timeout) {
  // Checked every 500 ms.
  return test_support::wait_until([&] { return samples() >= count; }, timeout, 500ms);
}

FileFacts LoadscopeUnitTest::file(const std::string& path) {
  FileFacts facts;
  // cat runs only when stat succeeded. Stat's line comes first: "root:root 644\nhi\n" gives owner
  // "root:root", mode "644" and content "hi\n". A failed command leaves exists false.
  ContainerCommandResult read = sh("stat -c '%U:%G %a' '" + path + "' && cat '" + path + "'");
  if (!read.ok()) return facts;
  size_t line_end = read.out.find('\n');
  std::string status = read.out.substr(0, line_end);
  facts.exists = true;
  facts.owner = status.substr(0, status.find(' '));
  facts.mode = status.substr(status.find(' ') + 1);
  facts.content = read.out.substr(line_end + 1);
  return facts;
}

void LoadscopeUnitTest::set_drop_in(const std::string& service_section) {
  std::string path = std::string(kDropInDirectory) + "/test.conf";
  // An empty text removes the directory. Any other text is written under a [Service] header
  // through a here-document whose quoted delimiter keeps the shell from expanding anything in it.
  // Either way systemd is then reloaded.
  std::string command =
      service_section.empty()
          ? std::string("rm -rf ") + kDropInDirectory + " && systemctl daemon-reload"
          : std::string("mkdir -p ") + kDropInDirectory + " && cat > " + path +
                " <<'END_OF_DROP_IN' && systemctl daemon-reload\n[Service]\n" + service_section +
                "\nEND_OF_DROP_IN\n";
  ContainerCommandResult written = sh(command);
  ASSERT_TRUE(written.ok()) << written.describe();
}

// Counts the top-level entries of a keyed array or a list; any other decoded value gives -1.
long array_entries(const std::string& content) {
  serialized::DecodeResult decoded = serialized::unserialize(content);
  if (auto* keyed = std::get_if<serialized::KeyedArray>(&decoded.value.data)) {
    return static_cast<long>(keyed->size());
  }
  if (auto* list = std::get_if<serialized::List>(&decoded.value.data)) {
    return static_cast<long>(list->size());
  }
  return -1;
}

std::vector<std::string> array_keys(const std::string& content) {
  std::vector<std::string> keys;
  serialized::DecodeResult decoded = serialized::unserialize(content);
  if (auto* keyed = std::get_if<serialized::KeyedArray>(&decoded.value.data)) {
    // Keys come in the order the keyed array iterates them.
    for (const auto& [key, value] : *keyed) keys.push_back(key);
  }
  return keys;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  // Each line, the last included, gets a '\n'; no lines give an empty text.
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace test_support
