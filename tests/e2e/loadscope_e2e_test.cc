// The built loadscope in a throwaway root: its command line, the daemon start
// and the loop, as only the whole program shows them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <ctime>
#include <iomanip>
#include <fstream>
#include <sstream>
#include <string_view>

#include "tests/e2e/support/throwaway_root.h"
#include "tests/e2e/support/wait_until.h"
#include "tests/support/php.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPidFile = "/var/run/loadscope.pid";
constexpr const char* kLogFile = "/var/log/loadscope-daemon.log";
// The process table comes after six samples ten seconds apart, about a
// minute; waiting longer only ends the wait for a daemon that stopped.
constexpr std::chrono::seconds kWholeCycleLimit = 5min;

const std::string kUsage =
    "Usage of loadscope:\n"
    "  -help\n    \tShow help\n"
    "  -ps\n    \trun Processes list memory\n"
    "  -run\n    \trun metric\n"
    "  -version\n    \tShow Current version\n";

// `text` matches `shape`, where '9' stands for one decimal digit and '+'
// after it for one or more.
bool has_shape(const std::string& text, const std::string& shape) {
  size_t t = 0;
  for (size_t s = 0; s < shape.size(); ++s) {
    if (shape[s] != '9') {
      if (t >= text.size() || text[t++] != shape[s]) return false;
      continue;
    }
    bool repeated = s + 1 < shape.size() && shape[s + 1] == '+';
    size_t digits = 0;
    while (t < text.size() && std::isdigit(static_cast<unsigned char>(text[t])) &&
           (repeated || digits == 0)) {
      ++t, ++digits;
    }
    if (digits == 0) return false;
    if (repeated) ++s;
  }
  return t == text.size();
}

// The message of a logged line, after its "2024/03/05 14:07:09 " stamp.
std::string log_message(const std::string& line) {
  EXPECT_TRUE(line.size() > 20 && has_shape(line.substr(0, 20), "9999/99/99 99:99:99 ")) << line;
  return line.size() > 20 ? line.substr(20) : line;
}

std::string proc_text(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

class LoadscopeTest : public ThrowawayRootTest {
 protected:
  void SetUp() override {
    ThrowawayRootTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(root.make_directory("/etc/orvanesuite"));
    for (const char* file : {"DASHBOARD_CPU_MAP", "DASHBOARD_CPU_MEM", "DASHBOARD_CPU_CUR",
                             "DASHBOARD_MEM_CUR", "ps_mem.array"}) {
      ASSERT_TRUE(root.remove(std::string("/etc/orvanesuite/") + file));
    }
    ASSERT_TRUE(root.remove(kPidFile));
    ASSERT_TRUE(root.remove(kLogFile));
  }

  // loadscope as a user types it, found in PATH, so that its usage text
  // names it "loadscope".
  RunResult loadscope(const std::vector<std::string>& arguments, RunOptions options = {}) {
    options.env.push_back("PATH=" + built_program("") + ":/usr/bin:/bin");
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec loadscope \"$@\"", "sh"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return root.run(argv, options);
  }

  // The daemon whose id the pid file holds, or 0 when it names no running daemon.
  pid_t daemon_in_pid_file() {
    std::string text = root.read_file(kPidFile).value_or("");
    int pid = 0;
    auto parsed = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || pid <= 0) return 0;
    return proc_text(pid, "cmdline") == std::string("[loadscope]", 12) ? pid : 0;
  }

  // Starts the daemon; its pid file names it as soon as the start returns.
  pid_t start_daemon(RunOptions options = {}) {
    RunResult start = loadscope({}, options);
    EXPECT_EQ(start.exit_status, 0) << start.describe();
    EXPECT_EQ(start.out + start.err, "");
    pid_t pid = daemon_in_pid_file();
    EXPECT_GT(pid, 0) << "pid file: " << root.read_file(kPidFile).value_or("(none)");
    return pid;
  }

  std::string daemon_log() { return root.read_file(kLogFile).value_or(""); }
};

TEST_F(LoadscopeTest, OptionsTable) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"-help"}, 0, "", kUsage},
      {{"--help"}, 0, "", kUsage},
      {{"-h"}, 0, "", kUsage},
      {{"-h", "-x"}, 0, "", kUsage},
      {{"-version"}, 0, "Version: 1.2.2\n", ""},
      {{"-version", "-help"}, 0, "", kUsage},
      {{"-x"}, 2, "", "flag provided but not defined: -x\n" + kUsage},
      {{"-x=1"}, 2, "", "flag provided but not defined: -x\n" + kUsage},
      {{"---x"}, 2, "", "bad flag syntax: ---x\n" + kUsage},
      {{"-=x"}, 2, "", "bad flag syntax: -=x\n" + kUsage},
      {{"-ps=maybe"}, 2, "", "invalid boolean value \"maybe\" for -ps: parse error\n" + kUsage},
      {{"-run=ja\n"}, 2, "", "invalid boolean value \"ja\\n\" for -run: parse error\n" + kUsage},
      {{"-version=false", "-version=T"}, 0, "Version: 1.2.2\n", ""},
  };
  for (const Case& c : cases) {
    RunResult result = loadscope(c.arguments);
    std::string name = c.arguments[0];
    EXPECT_EQ(result.exit_status, c.status) << name << "\n" << result.describe();
    EXPECT_EQ(result.out, c.out) << name;
    EXPECT_EQ(result.err, c.err) << name;
  }
  EXPECT_EQ(root.read_file(kPidFile), std::nullopt) << "no option case may start the daemon";
}

TEST_F(LoadscopeTest, PrecedenceBetweenTheTableAndTheSample) {
  RunResult both = loadscope({"-run", "-ps"});
  EXPECT_EQ(both.exit_status, 0);
  EXPECT_NE(both.out.find("Total:...................."), std::string::npos) << both.out;
  EXPECT_EQ(both.out.find("Metrics Version"), std::string::npos);
  EXPECT_EQ(root.read_file("/etc/orvanesuite/DASHBOARD_CPU_CUR"), std::nullopt);

  RunResult sample = loadscope({"-ps=false", "-run"});
  EXPECT_EQ(sample.exit_status, 0) << sample.describe();
  EXPECT_EQ(sample.out, "Metrics Version: 1.2.2\n");
  EXPECT_TRUE(has_shape(log_message(sample.err), "CPU: 9+.9% Memory 9+.99,9+,9+%\n")) << sample.err;
  EXPECT_TRUE(root.read_file("/etc/orvanesuite/DASHBOARD_CPU_CUR").has_value());
  EXPECT_EQ(root.read_file(kPidFile), std::nullopt);
}

TEST_F(LoadscopeTest, DaemonStartsDetachedUnderItsLockedPidFile) {
  // An argument that is no option ends parsing: this starts the daemon.
  RunResult start = loadscope({"start", "-ps"}, {.umask = 022});
  ASSERT_EQ(start.exit_status, 0) << start.describe();
  EXPECT_EQ(start.out + start.err, "");
  // Filled in before the starting process ends, as systemd expects of a
  // forking service.
  pid_t pid = daemon_in_pid_file();
  ASSERT_GT(pid, 0) << "pid file: " << root.read_file(kPidFile).value_or("(none)");
  EXPECT_EQ(root.read_file(kPidFile), std::to_string(pid)) << "nothing after the id";
  EXPECT_EQ(proc_text(pid, "cmdline"), std::string("[loadscope]\0", 12));

  // Its own session, no controlling terminal: fields 6 and 7 of "stat".
  std::string stat = proc_text(pid, "stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state, parent, group, session, tty;
  fields >> state >> parent >> group >> session >> tty;
  EXPECT_EQ(session, std::to_string(pid));
  EXPECT_EQ(tty, "0");

  struct stat input, null_device;
  ASSERT_EQ(::stat(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), &input), 0);
  ASSERT_EQ(::stat("/dev/null", &null_device), 0);
  EXPECT_TRUE(S_ISCHR(input.st_mode) && input.st_rdev == null_device.st_rdev)
      << "standard input is /dev/null";
  EXPECT_EQ(::access(("/proc/" + std::to_string(pid) + "/fd/5").c_str(), F_OK), -1)
      << "only 0 to 4 inherited";

  ASSERT_TRUE(wait_until([&] { return daemon_log().find("CPU: ") != std::string::npos; }))
      << daemon_log();
  std::istringstream lines(daemon_log());
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ(log_message(first), "Running...");
  EXPECT_TRUE(log_message(second).starts_with("CPU: ")) << second;
  // Written after the sample's line is logged.
  std::optional<struct stat> mode;
  ASSERT_TRUE(wait_until([&] {
    mode = root.file_status("/etc/orvanesuite/DASHBOARD_CPU_CUR");
    return mode.has_value();
  })) << daemon_log();
  EXPECT_EQ(mode->st_mode & 07777, 0640u) << "0644 less the daemon's umask 027";
  EXPECT_EQ(root.file_status(kLogFile)->st_mode & 07777, 0640u);
  EXPECT_EQ(root.file_status(kPidFile)->st_mode & 07777, 0644u);
}

TEST_F(LoadscopeTest, SecondStartIsRefusedAndAStaleFileIsReused) {
  pid_t first = start_daemon();
  ASSERT_GT(first, 0);
  RunResult again = loadscope({});
  EXPECT_EQ(again.exit_status, 0) << again.describe();
  EXPECT_EQ(log_message(again.err), "Unable to run: daemon: Resource temporarily unavailable\n");
  EXPECT_EQ(root.read_file(kPidFile), std::to_string(first));
  EXPECT_EQ(root.processes().size(), 1u);

  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return root.processes().empty(); }));
  ASSERT_TRUE(root.write_file(kPidFile, "99999999999999"));  // leftover digits would show
  pid_t second = start_daemon();
  ASSERT_GT(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(root.read_file(kPidFile), std::to_string(second));
  EXPECT_EQ(root.processes(), std::vector<pid_t>{second});
}

TEST_F(LoadscopeTest, MarkerWithoutSettingsEndsWithoutSampling) {
  RunResult result = root.run({built_program("loadscope")}, {.env = {"LOADSCOPE_BACKGROUND=1"}});
  EXPECT_EQ(result.exit_status, 1) << result.describe();
  EXPECT_TRUE(log_message(result.err).starts_with("Unable to run: ")) << result.err;
  EXPECT_TRUE(root.processes().empty());
  EXPECT_EQ(root.read_file("/etc/orvanesuite/DASHBOARD_CPU_CUR"), std::nullopt);
}

TEST_F(LoadscopeTest, AStartThatCannotOpenTheLogFileFailsWithStatusOne) {
  ASSERT_TRUE(root.make_directory(kLogFile));  // a directory where the log file belongs
  RunResult result = loadscope({});
  EXPECT_EQ(result.exit_status, 1) << result.describe();
  EXPECT_EQ(log_message(result.err),
            std::string("Unable to run: open ") + kLogFile + ": Is a directory\n");
  EXPECT_TRUE(root.processes().empty());
  // The pid file it created and locked is gone again.
  EXPECT_EQ(root.file_status(kPidFile), std::nullopt);
}

TEST_F(LoadscopeTest, EveryStartReturnsWithThePidFileFilledIn) {
  for (int round = 0; round < 5; ++round) {
    pid_t pid = start_daemon();
    ASSERT_GT(pid, 0) << "round " << round;
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(wait_until([&] { return root.processes().empty(); }));
  }
}

TEST_F(LoadscopeTest, AnExecutableThatCannotBeStartedFailsWithStatusOneAndNoPidFile) {
  // Started from a copy that is gone by the time it starts its background
  // copy: its own executable then names no file.
  ASSERT_TRUE(root.make_directory("/tmp/gone"));
  RunResult result = root.run({"/bin/sh", "-c",
                               "cp \"$0\" /tmp/gone/loadscope && exec 3</tmp/gone/loadscope && "
                               "rm /tmp/gone/loadscope && exec /proc/self/fd/3",
                               built_program("loadscope")});
  EXPECT_EQ(result.exit_status, 1) << result.describe();
  EXPECT_EQ(log_message(result.err),
            "Unable to run: fork/exec /tmp/gone/loadscope (deleted): No such file or directory\n");
  EXPECT_EQ(root.file_status(kPidFile), std::nullopt);
  EXPECT_TRUE(root.processes().empty());
}

TEST_F(LoadscopeTest, ABackgroundCopyThatEndsDuringItsSetUpFailsTheStart) {
  // Run through the dynamic loader, the program's own executable is the
  // loader, which takes "[loadscope]" for its own arguments and ends at once,
  // saying so on its standard error (the log).
  RunResult result = root.run({"/lib64/ld-linux-x86-64.so.2", built_program("loadscope")});
  EXPECT_EQ(result.exit_status, 1) << result.describe();
  std::string message = log_message(result.err);
  EXPECT_TRUE(message.starts_with("Unable to run: background process exited with status "))
      << message;
  EXPECT_NE(message.find(" during its set-up: "), std::string::npos) << message;
  EXPECT_NE(message.find("[loadscope]"), std::string::npos) << message;
  EXPECT_EQ(root.file_status(kPidFile), std::nullopt);
  EXPECT_TRUE(root.processes().empty());
}

// Where the `n`th occurrence (from 1) of `needle` begins in `text`; npos when there is none.
size_t nth(const std::string& text, std::string_view needle, int n) {
  size_t at = text.find(needle);
  for (int seen = 1; seen < n && at != std::string::npos; ++seen) at = text.find(needle, at + 1);
  return at;
}

int count(const std::string& text, std::string_view needle) {
  int found = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++found;
  return found;
}

// The seconds of the time stamps of the log lines whose message is
// `message`, on one scale (the stamp's fields read as UTC).
std::vector<std::time_t> stamps_of(const std::string& log, std::string_view message) {
  std::vector<std::time_t> stamps;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() <= 20 || line.substr(20) != message) continue;
    std::tm fields{};
    std::istringstream stamp(line.substr(0, 19));
    stamp >> std::get_time(&fields, "%Y/%m/%d %H:%M:%S");
    if (!stamp.fail()) stamps.push_back(::timegm(&fields));
  }
  return stamps;
}

// The table comes after the sixth sample, before the seventh; the next
// sample follows it at once, so once the seventh has logged its line the
// history is read in a pause of the daemon (every sample begun has logged
// its line, and the log is the same after the read), whenever the test gets
// to it.
TEST_F(LoadscopeTest, OneWholeCycleWritesTheProcessMemoryFile) {
  pid_t pid = start_daemon();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(
      wait_until([&] { return root.read_file("/etc/orvanesuite/ps_mem.array").has_value(); },
                 kWholeCycleLimit))
      << daemon_log();
  std::string log;
  std::string history;
  ASSERT_TRUE(wait_until(
      [&] {
        log = daemon_log();
        // The seventh sample, the first after the table, has logged its line.
        if (count(log, "CPU: ") < 7) return false;
        if (count(log, "Running...\n") != count(log, "CPU: ")) return false;
        history =
            test_support::run_php("echo implode(',', array_keys(unserialize(file_get_contents('" +
                                  root.upper_path("/etc/orvanesuite/DASHBOARD_CPU_MAP") + "'))));")
                .output;
        return daemon_log() == log;
      },
      kWholeCycleLimit, 100ms))
      << daemon_log();
  size_t table = log.find(" = [loadscope]\n");
  ASSERT_NE(table, std::string::npos) << "the daemon lists itself";
  EXPECT_GT(table, nth(log, "CPU: ", 6)) << log;
  EXPECT_LT(table, nth(log, "CPU: ", 7)) << log;
  EXPECT_LT(table, nth(log, "Running...\n", 7)) << log;
  auto php = test_support::run_php("$t = unserialize(file_get_contents('" +
                                   root.upper_path("/etc/orvanesuite/ps_mem.array") +
                                   "')); echo is_array($t) && $t['loadscope'] > 0 ? 'ok' : 'bad';");
  EXPECT_EQ(php.output, "ok");
  std::string keys = "1";
  for (int key = 2; key <= count(log, "CPU: "); ++key) keys += "," + std::to_string(key);
  EXPECT_EQ(history, keys) << "one entry per sample logged";

  // Each sample's pause ends ten seconds after its "Running..." line, and
  // the next line follows it; the seventh comes after the report. So, to
  // the second of the stamps, no two lines stand closer (how much further
  // apart depends on the machine, and is what bench/daemon_pace.sh shows).
  std::vector<std::time_t> starts = stamps_of(log, "Running...");
  ASSERT_GE(starts.size(), 7u) << log;
  for (size_t i = 1; i < starts.size(); ++i)
    EXPECT_GE(starts[i] - starts[i - 1], 9) << "sample " << i + 1 << "\n" << log;
  EXPECT_GE(starts[6] - starts[0], 59) << log;
}

}  // namespace
}  // namespace e2e
