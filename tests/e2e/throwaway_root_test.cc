#include "tests/support/throwaway_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares the pidfd functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/output.h"
#include "tests/support/root_namespace.h"
#include "tests/support/temp_dir.h"

namespace e2e {
namespace {

using test_support::RootProcess;
using test_support::RunResult;
using test_support::ThrowawayRoot;
using test_support::ThrowawayRootTest;
using test_support::built_program;
using test_support::host_built_programs;
using test_support::kBuiltProgramsDirectory;
using test_support::kDefaultPath;
using test_support::read_to_end;
using test_support::wait_until;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

// Every process id on the host.
std::vector<pid_t> host_processes() {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  while (const dirent* entry = ::readdir(proc)) {
    char* end;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end == '\0' && pid > 0) pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return pids;
}

// The target of a /proc link such as "/proc/<pid>/ns/mnt"; empty when unreadable.
std::string link_target(const std::string& link) {
  std::error_code ignored;
  return fs::read_symlink(link, ignored).string();
}

std::string proc_link(pid_t pid, const std::string& name) {
  return link_target("/proc/" + std::to_string(pid) + "/" + name);
}

TEST_F(ThrowawayRootTest, WritesLandInTheUpperLayerOnly) {
  RunResult result =
      root.run(sh("echo hello > /etc/orvanesuite-test-file && mkdir -p /tmp/orvane-e2e-new/sub &&"
                  " echo 1 > /var/run/orvane-e2e.pid"));
  ASSERT_EQ(result.exit_status, 0) << result.describe();

  EXPECT_EQ(test_support::read_file(root.upper_path("/etc/orvanesuite-test-file")), "hello\n");
  EXPECT_EQ(root.read_file("/etc/orvanesuite-test-file"), "hello\n");
  // /var/run is a link to /run: followed inside the root, not on the host.
  EXPECT_EQ(root.read_file("/run/orvane-e2e.pid"), "1\n");
  for (const char* path :
       {"/etc/orvanesuite-test-file", "/tmp/orvane-e2e-new", "/run/orvane-e2e.pid"}) {
    EXPECT_FALSE(fs::exists(path)) << path << " reached the host";
  }
  std::vector<std::string> written = {"/etc/orvanesuite-test-file", "/run/orvane-e2e.pid",
                                      "/tmp/orvane-e2e-new/", "/tmp/orvane-e2e-new/sub/"};
  EXPECT_EQ(root.written_paths(), written);
}

TEST_F(ThrowawayRootTest, PreparedFilesAreVisibleInside) {
  ASSERT_TRUE(root.write_file("/etc/orvanesuite/prepared", std::string("a\0b", 3), 0640));
  ASSERT_TRUE(root.make_directory("/srv/orvane-e2e/empty", 0700));
  ASSERT_TRUE(root.symlink("/etc/orvanesuite/prepared", "/var/run/orvane-e2e-link"));

  RunResult result =
      root.run(sh("stat -c '%a %F %U' /etc/orvanesuite/prepared /srv/orvane-e2e/empty;"
                  " readlink /run/orvane-e2e-link;"
                  " cmp /run/orvane-e2e-link /etc/orvanesuite/prepared && echo same"));
  EXPECT_EQ(result.exit_status, 0) << result.describe();
  EXPECT_EQ(result.out,
            "640 regular file root\n700 directory root\n/etc/orvanesuite/prepared\nsame\n");

  std::optional<struct stat> status = root.file_status("/etc/orvanesuite/prepared");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->st_mode & 07777, 0640u);
  EXPECT_EQ(status->st_size, 3);
  EXPECT_FALSE(root.file_status("/etc/orvanesuite/missing").has_value());
  EXPECT_FALSE(root.read_file("/etc/orvanesuite/missing").has_value());
  EXPECT_FALSE(fs::exists("/etc/orvanesuite/prepared"));
}

TEST(ThrowawayRoot, HostFilesRemovedOrChangedInsideStayOnTheHost) {
  // Made before the root, like the rest of its lower layer.
  test_support::TempDir host;
  for (const char* name : {"removed-by-test", "removed-by-program", "changed"}) {
    test_support::write_file(host / name, "host");
  }
  ThrowawayRoot root;
  if (!root.ready()) GTEST_SKIP() << root.error();

  ASSERT_TRUE(root.remove(host / "removed-by-test"));
  RunResult result = root.run(sh("cd " + host.path() +
                                 " && rm removed-by-program && echo inside > changed &&"
                                 " ls -A && cat changed"));
  EXPECT_EQ(result.exit_status, 0) << result.describe();
  EXPECT_EQ(result.out, "changed\ninside\n");
  EXPECT_FALSE(root.file_status(host / "removed-by-program").has_value());

  for (const char* name : {"removed-by-test", "removed-by-program", "changed"}) {
    EXPECT_EQ(test_support::read_file(host / name), "host") << name;
  }
}

TEST_F(ThrowawayRootTest, ExitStatusOutputAndInputAreCaptured) {
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::string> input;
    int exit_status;
    int signal;
    std::string out;
    std::string err;
  };
  const std::string binary("in\0put\n", 7);
  const Case cases[] = {
      {sh("echo out; echo err >&2; exit 3"), std::nullopt, 3, 0, "out\n", "err\n"},
      {sh("echo before; kill -TERM $$"), std::nullopt, -1, SIGTERM, "before\n", ""},
      {{"/bin/cat"}, binary, 0, 0, binary, ""},
      {{"/bin/cat"}, std::nullopt, 0, 0, "", ""},  // /dev/null
      {{"/no/such/program"},
       std::nullopt,
       127,
       0,
       "",
       "throwaway root: execute /no/such/program: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    RunResult result = root.run(c.argv, {.stdin_data = c.input});
    EXPECT_EQ(result.exit_status, c.exit_status) << c.argv.back();
    EXPECT_EQ(result.signal, c.signal) << c.argv.back();
    EXPECT_EQ(result.out, c.out) << c.argv.back();
    EXPECT_EQ(result.err, c.err) << c.argv.back();
    EXPECT_FALSE(result.timed_out);
  }
}

TEST_F(ThrowawayRootTest, EnvironmentAndWorkingDirectoryAreExactlyTheGivenOnes) {
  ::setenv("ORVANE_E2E_NOT_PASSED_ON", "1", 1);
  RunResult given = root.run({"env"}, {.env = {"B=2", "A=1", "PATH=/usr/bin:/bin"}});
  EXPECT_EQ(given.out, "B=2\nA=1\nPATH=/usr/bin:/bin\n") << given.describe();
  RunResult empty = root.run({"/usr/bin/env"});
  EXPECT_EQ(empty.out, std::string("PATH=") + kDefaultPath + "\n") << empty.describe();
  ::unsetenv("ORVANE_E2E_NOT_PASSED_ON");

  RunResult place = root.run(sh("pwd; umask"), {.cwd = "/etc", .umask = 027});
  EXPECT_EQ(place.out, "/etc\n0027\n") << place.describe();
  RunResult nowhere = root.run(sh("pwd"), {.cwd = "/no/such/directory"});
  EXPECT_EQ(nowhere.exit_status, 127);
  EXPECT_EQ(nowhere.err, "throwaway root: chdir /no/such/directory: No such file or directory\n");
}

TEST_F(ThrowawayRootTest, TimeLimitKillsTheProcessGroup) {
  auto started = std::chrono::steady_clock::now();
  RunResult result = root.run(sh("sleep 100 & sleep 100"), {.timeout = 200ms});
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.signal, SIGKILL);
  // Waiting for either sleep would have taken its whole length.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 100s);
  // The background sleep shares the group, so it went too.
  EXPECT_TRUE(wait_until([&] { return root.processes().empty(); }));
}

TEST_F(ThrowawayRootTest, StartedProgramsCanBeWatchedAndStopped) {
  RootProcess process = root.start(sh("echo started > /run/orvane-e2e-marker; exec sleep 100"));
  EXPECT_TRUE(wait_until([&] { return root.read_file("/run/orvane-e2e-marker") == "started\n"; }));
  EXPECT_TRUE(process.running());
  EXPECT_EQ(root.processes(), std::vector<pid_t>{process.pid()});
  process.kill(SIGTERM);
  RunResult result = process.wait(60s);
  EXPECT_EQ(result.signal, SIGTERM) << result.describe();
  EXPECT_FALSE(process.running());

  // A daemon in a session of its own is found too, a handle whose program
  // kill_processes() ended tells so, and the root stays usable.
  RootProcess starter = root.start(sh("setsid -f sleep 300; exec sleep 200"));
  EXPECT_TRUE(wait_until([&] { return root.processes().size() == 2; }));
  EXPECT_TRUE(root.kill_processes());
  EXPECT_TRUE(root.processes().empty());
  EXPECT_FALSE(starter.running());
  EXPECT_EQ(starter.wait(1s).signal, SIGKILL);
  EXPECT_EQ(root.run(sh("echo still here")).out, "still here\n");
}

TEST_F(ThrowawayRootTest, BuildTreeIsVisibleButReadOnly) {
  if (host_built_programs().empty()) GTEST_SKIP() << "TEST_BIN_DIR is not set (run through ctest)";
  std::string probe = built_program("orvane-e2e-probe");
  RunResult result =
      root.run(sh(std::string("test -d ") + kBuiltProgramsDirectory + " && touch " + probe));
  EXPECT_NE(result.exit_status, 0) << result.describe();
  EXPECT_NE(result.err.find("Read-only file system"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(host_built_programs() + "/orvane-e2e-probe"));
  EXPECT_EQ(root.written_paths(), std::vector<std::string>{}) << "the mount point is no write";
}

// Wherever the checkout is (under /tmp, say), a test that mounts over a
// system path inside still reaches the programs it runs.
TEST_F(ThrowawayRootTest, BuildTreeStaysReachableUnderMountsOverSystemPaths) {
  if (host_built_programs().empty()) GTEST_SKIP() << "TEST_BIN_DIR is not set (run through ctest)";
  std::string mounts;
  for (const char* path : {"/tmp", "/var", "/etc/orvanesuite", "/usr/share", "/opt", "/srv"}) {
    mounts +=
        std::string("mkdir -p ") + path + " && mount -t tmpfs orvane-e2e-over " + path + " && ";
  }
  // $0: this test's own program, run from the root.
  RunResult result = root.run({"/bin/sh", "-c", mounts + "exec \"$0\" --gtest_list_tests",
                               built_program("throwaway_root_test")});
  EXPECT_EQ(result.exit_status, 0) << result.describe();
  EXPECT_NE(result.out.find("ThrowawayRootTest."), std::string::npos) << result.describe();
}

TEST(ThrowawayRoot, DestructionKillsEverythingInsideAndUnmounts) {
  std::string base;
  std::string mount_namespace;  // as "mnt:[<inode>]"
  std::vector<pid_t> left_running;
  {
    ThrowawayRoot root;
    if (!root.ready()) GTEST_SKIP() << root.error();
    base = fs::path(root.upper_dir()).parent_path().string();
    // Nothing of the root is mounted on the host, while it is in use.
    EXPECT_EQ(test_support::read_file("/proc/self/mountinfo").find(base), std::string::npos);
    RunResult inside = root.run({"/bin/cat", "/proc/self/mountinfo"});
    EXPECT_NE(inside.out.find(" / / rw,"), std::string::npos) << inside.out;
    EXPECT_NE(inside.out.find("upperdir=" + root.upper_dir()), std::string::npos) << inside.out;

    // A background child, and a daemon in a session of its own.
    RunResult result =
        root.run(sh("sleep 300 & echo $! > /var/run/loadscope.pid;"
                    " setsid -f sh -c 'echo $$ > /run/daemon.pid; exec sleep 301'"));
    ASSERT_EQ(result.exit_status, 0) << result.describe();
    for (const char* pid_file : {"/var/run/loadscope.pid", "/run/daemon.pid"}) {
      ASSERT_TRUE(wait_until([&] { return root.read_file(pid_file).value_or("") != ""; }))
          << pid_file;
      pid_t pid = std::stoi(*root.read_file(pid_file));
      EXPECT_EQ(proc_link(pid, "root"), base + "/merged");
      left_running.push_back(pid);
    }
    mount_namespace = proc_link(left_running[0], "ns/mnt");
    ASSERT_FALSE(mount_namespace.empty());
    EXPECT_EQ(root.processes().size(), 2u);
  }
  EXPECT_FALSE(fs::exists(base));
  for (pid_t pid : left_running) {
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)))
        << "process " << pid << " not killed and reaped";
  }
  // The namespace, and with it every mount of the root, is gone once no
  // process runs in it and no descriptor refers to it. (Its number may
  // already belong to another test's namespace: only this process's
  // descriptors are looked at.)
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    EXPECT_NE(link_target(fd.path()), mount_namespace)
        << "descriptor " << fd.path() << " holds the namespace";
  }
  for (pid_t pid : host_processes()) {
    std::string mounts = test_support::read_file("/proc/" + std::to_string(pid) + "/mountinfo");
    EXPECT_EQ(mounts.find(base), std::string::npos)
        << "process " << pid << " still sees the root's mounts";
  }
}

// A test process killed with SIGKILL (as a time limit or a crash ends it)
// runs no destructor: the root's guard still kills the daemon it left inside.
TEST(ThrowawayRoot, ADaemonInsideEndsWithAKilledTestProcess) {
  if (::geteuid() != 0) GTEST_SKIP() << "a throwaway root needs root";
  // The daemon, orphaned twice, comes to this process: its id stays its own
  // until reaped here.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  pid_t test_process = ::fork();
  ASSERT_GE(test_process, 0);
  if (test_process == 0) {
    ::close(report[0]);
    ThrowawayRoot root;
    if (!root.ready()) ::_exit(2);
    root.run(sh("setsid -f sh -c 'echo $$ > /run/daemon.pid; exec sleep 300'"));
    if (!wait_until([&] { return root.read_file("/run/daemon.pid").value_or("") != ""; })) {
      ::_exit(3);
    }
    common::write_all(report[1], *root.read_file("/run/daemon.pid"));
    ::close(report[1]);
    for (;;) ::pause();  // until killed
  }
  ::close(report[1]);
  std::string pid_text = read_to_end(report[0]);  // also ends when the test process fails
  ::close(report[0]);
  ASSERT_NE(pid_text, "") << "no daemon started";
  pid_t daemon = std::stoi(pid_text);
  int pidfd = ::pidfd_open(daemon, 0);
  ASSERT_GE(pidfd, 0) << std::strerror(errno);
  ASSERT_EQ(::kill(test_process, SIGKILL), 0);
  ASSERT_EQ(::waitpid(test_process, nullptr, 0), test_process);

  pollfd ended{pidfd, POLLIN, 0};
  // The guard's work takes milliseconds; a daemon left alive sleeps 300 s.
  bool ended_in_time = ::poll(&ended, 1, 120000) == 1;
  if (!ended_in_time) ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
  EXPECT_TRUE(ended_in_time) << "the daemon outlived its test process";
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED), 0);
  EXPECT_EQ(info.si_code, CLD_KILLED);
  EXPECT_EQ(info.si_status, SIGKILL);
  ::close(pidfd);
}

}  // namespace
}  // namespace e2e
