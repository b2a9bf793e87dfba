// Hostile kernel files through HOST_PROC: a fake proc tree inside the root
// with a first argument of 1 MB, invalid UTF-8, binary garbage in "stat",
// "meminfo" and "statm", process directories and files that are gone when
// they are read, and process directories that come and go while the report
// runs. Neither the sample nor the report crashes: the sample writes 0.0 and
// NaN,0,0 where it finds no figures, and the report goes on with the other
// processes.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <cmath>
#include <random>
#include <sstream>

#include "common/shown_text.h"
#include "loadscope/paths.h"
#include "loadscope/process_name.h"
#include "tests/support/fault_support.h"
#include "tests/support/php.h"
#include "tests/support/temp_dir.h"

namespace fault {
namespace {

using namespace test_support;

using namespace std::chrono_literals;

constexpr const char* kFakeProc = "/fakeproc";
constexpr long kChurned = 200;  // fake processes that come and go
constexpr const char* kTableEnd =
    "\n-----------------------------------\nTotal:....................";
constexpr const char* kWellFormedStat =
    "cpu  100 0 100 1000 0 0 0 0 0 0\ncpu0 100 0 100 1000 0 0 0 0 0 0\nintr 1\n";
constexpr const char* kWellFormedMeminfo =
    "MemTotal:        8052000 kB\nMemFree:         1000000 kB\nBuffers:          100000 kB\n"
    "Cached:          2000000 kB\nSReclaimable:     200000 kB\n";

std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

std::string garbage(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

std::string fake(const std::string& path) { return std::string(kFakeProc) + "/" + path; }

// A process of the fake tree: its "cmdline" and "statm", or nothing where
// the test makes the file some other way.
struct FakeProcess {
  std::string pid;
  std::optional<std::string> cmdline;
  std::optional<std::string> statm;
};

class FaultHostileProc : public test_support::ThrowawayRootTest {
 protected:
  void SetUp() override {
    test_support::ThrowawayRootTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(root.make_directory(loadscope::kDataDirectory));
    ASSERT_TRUE(prepare_dashboard(root, 10));
    entries_ = 10;
  }

  void make_process(const FakeProcess& process) {
    ASSERT_TRUE(root.make_directory(fake(process.pid)));
    if (process.cmdline) {
      ASSERT_TRUE(root.write_file(fake(process.pid + "/cmdline"), *process.cmdline));
    }
    if (process.statm) {
      ASSERT_TRUE(root.write_file(fake(process.pid + "/statm"), *process.statm));
    }
  }

  test_support::RunResult run_loadscope(const std::string& option,
                                        const std::string& proc_root = kFakeProc) {
    return root.run({test_support::built_program("loadscope"), option},
                    {.env = {"HOST_PROC=" + proc_root}, .timeout = 60s});
  }

  // Fills the fake tree with hostile processes: a first argument of 1 MB,
  // invalid UTF-8, binary garbage in "cmdline" and "statm", files that are
  // dangling links or directories, a directory that is gone (a dangling
  // link), a file where a directory should be, an id beyond 32 bits. Returns
  // the command texts that the report must still print.
  std::vector<std::string> make_hostile_processes() {
    const std::string huge_argument = "/opt/" + std::string(1 << 20, 'q');
    const std::string invalid_utf8 =
        "/usr/bin/\xff\xfe"
        "Bad\xc3(name";
    const std::string binary_command = garbage(4096, 5);
    const std::vector<FakeProcess> processes = {
        {"1", std::string("/usr/sbin/sshd\0-D\0", 18), "2000 250 100 10 0 150 0\n"},
        {"2", huge_argument + std::string("\0second\0", 8), "10 5 0 0 0 0 0\n"},
        {"3", invalid_utf8 + std::string("\0--x\xff\0", 6), "10 7 0 0 0 0 0\n"},
        {"4", std::string("/usr/bin/garbage-statm\0", 23), garbage(4096, 6)},
        {"5", binary_command, garbage(100, 7)},
        {"6", std::nullopt, std::nullopt},  // "cmdline" and "statm" are dangling links
        {"7", std::nullopt, std::nullopt},  // "cmdline" and "statm" are directories
        {"8", std::nullopt, std::nullopt},  // an empty directory
        {"11", std::string("/usr/bin/huge-statm\0", 20),
         "18446744073709551615 18446744073709551615 0 0 0 0 0\n"},
        {"12", std::string("\0\0\0", 3), "1 1 1 1 1 1 1\n"},
        {"13", std::string("/usr/bin/short-statm\0", 21), "1 2 3\n"},
        {"14", std::string("/usr/bin/signed-statm\0", 22), "-1 +2 3 4 5 6 7\n"},
        {"2147483648", std::string("/usr/bin/beyond-int32\0", 22), "1 1 1 1 1 1 1\n"},
    };
    for (const FakeProcess& process : processes) make_process(process);
    EXPECT_TRUE(root.symlink("/nowhere", fake("6/cmdline")) &&
                root.symlink("/nowhere", fake("6/statm")));
    EXPECT_TRUE(root.make_directory(fake("7/cmdline")) && root.make_directory(fake("7/statm")));
    EXPECT_TRUE(root.write_file(fake("9"), "a file where a process directory should be"));
    EXPECT_TRUE(root.symlink("/gone/since/the/listing", fake("10")));
    std::vector<std::string> commands = {"/usr/sbin/sshd",       huge_argument,
                                         invalid_utf8,           "/usr/bin/garbage-statm",
                                         "/usr/bin/huge-statm",  "/usr/bin/short-statm",
                                         "/usr/bin/signed-statm"};
    std::string binary_first = binary_command.substr(0, binary_command.find('\0'));
    if (!binary_first.empty()) commands.push_back(binary_first);
    return commands;
  }

  // Starts fake processes 1000 and up that come and go all the time, and
  // waits until each has been made once. Each goes through every state, over
  // and over: whole, without "statm", a bare directory, gone, a bare
  // directory again, with "cmdline" alone. Perl (part of every Debian
  // system) churns fast enough that a report meets the states in between.
  test_support::RootProcess start_churn() {
    const std::string script =
        "$last = 999 + " + std::to_string(kChurned) +
        ";"
        "sub put { open(my $f, '>', $_[0]); print $f $_[1]; close($f); }"
        "while (1) { for $i (1000 .. $last) { $d = \"" +
        fake("") +
        "$i\";"
        " unlink(\"$d/statm\"); unlink(\"$d/cmdline\"); rmdir($d); mkdir($d);"
        " put(\"$d/cmdline\", \"/usr/bin/vanishing\\0\"); put(\"$d/statm\", \"10 1 0 0 0 0 "
        "0\\n\"); } }";
    test_support::RootProcess churn = root.start({"/usr/bin/perl", "-e", script});
    EXPECT_TRUE(wait_until([&] {
      return root.file_status(fake(std::to_string(999 + kChurned) + "/statm")).has_value();
    })) << churn.err();
    return churn;
  }

  long entries_ = 0;
  DashboardChecker checker_;
};

// How many churned processes the report's table counted a size for: each
// has one page (4096 bytes), and the table gives three digits of the total.
long sized_churned_processes(const std::string& report) {
  static const RE2 total_line("\\nvanishing:\\t([0-9.]+) (B|kB|MB)\\n");
  double value = 0;
  std::string unit;
  if (!RE2::PartialMatch(report, total_line, &value, &unit)) return 0;
  double bytes = value * (unit == "MB" ? 1e6 : unit == "kB" ? 1e3 : 1);
  return std::lround(bytes / 4096);
}

// The report line of a process with the command text `command`.
std::string report_line(const std::string& command) {
  std::string line;
  common::append_shown_text(line, command);
  line += " = [";
  common::append_shown_text(line, loadscope::clean_processname(command));
  return line + "]\n";
}

// Processes whose first arguments would forge a log line, act on a terminal
// and fill the disk, each of one page, and the report lines they must give.
const FakeProcess kHostileNames[] = {
    {"21", "/usr/bin/forger\n2026/12/17 10:00:00 Unable to run: forged" + std::string(1, '\0'),
     "10 1 0 0 0 0 0\n"},
    {"22", "\x1b]0;owned\a\x1b[2J" + std::string(1, '\0'), "10 1 0 0 0 0 0\n"},
    {"23", std::string(131000, 'w') + std::string(1, '\0'), "10 1 0 0 0 0 0\n"},
};
const std::string kLongShown = std::string(common::kShownTextLimit, 'w') + "...";
const std::string kHostileNameLines =
    "/usr/bin/forger?2026/12/17 10:00:00 Unable to run: forged = [17 10]\n"
    "?]0;owned??[2J = [?]0;owned??[2j]\n" +
    kLongShown + " = [" + kLongShown + "]\n";

// True when `text` holds no control byte but line feeds and the tabs of the
// table's lines.
bool only_line_feeds_and_table_tabs(const std::string& text) {
  long tabs = 0;
  for (char byte : text) {
    unsigned char code = static_cast<unsigned char>(byte);
    if (byte == '\t') ++tabs;
    if ((code < 0x20 && byte != '\n' && byte != '\t') || code == 0x7f) return false;
  }
  return tabs == count_of(text, ":\t");
}

TEST_F(FaultHostileProc, GarbageStatAndMeminfoGiveZeroAndNaN) {
  const std::string cpu_lines = "cpu  1 1 1 1 1 1 1\n";
  const struct {
    const char* name;
    std::optional<std::string> stat;  // none: no such file
    std::optional<std::string> meminfo;
    const char* cpu;
    const char* memory;
  } cases[] = {
      {"binary garbage", garbage(65536, 1), garbage(65536, 2), "0.0", "NaN,0,0"},
      {"garbage after the names", cpu_lines + "cpu0 \xff\xfe 1 2 3 4 5 6\n" + garbage(300, 3),
       "MemTotal: \x01\x02 kB\nMemFree: 12 kB\n", "0.0", "NaN,0,0"},
      {"words for numbers",
       cpu_lines + "cpu0 nan nan nan nan nan nan nan\ncpu1 inf inf inf inf inf inf inf\n",
       "MemTotal: nan kB\n", "0.0", "NaN,0,0"},
      {"numbers out of range",
       cpu_lines + "cpu0 1e400 1 1 1 1 1 1\ncpu1 " + std::string(100000, '9') + " 1 1 1 1 1 1\n",
       "MemTotal: 99999999999999999999 kB\n", "0.0", "NaN,0,0"},
      {"too short", std::string("cpu 1 2 3"), std::string("MemTotal: 0 kB\n"), "0.0", "NaN,0,0"},
      {"no such files", std::nullopt, std::nullopt, "0.0", "NaN,0,0"},
      {"one huge line", "cpu" + std::string(1 << 20, ' ') + "\n" + garbage(1 << 20, 4),
       std::string(1 << 20, ':'), "0.0", "NaN,0,0"},
      {"well formed, for contrast", std::string(kWellFormedStat), std::string(kWellFormedMeminfo),
       "0.0", "59.02,8245248000,4866048000"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(root.remove(fake("stat")) && root.remove(fake("meminfo")));
    if (c.stat) {
      ASSERT_TRUE(root.write_file(fake("stat"), *c.stat));
    }
    if (c.meminfo) {
      ASSERT_TRUE(root.write_file(fake("meminfo"), *c.meminfo));
    }
    test_support::RunResult result = run_loadscope("-run");
    EXPECT_EQ(result.exit_status, 0) << c.name << ": " << result.describe();
    EXPECT_EQ(root.read_file(dashboard_path(loadscope::kCpuCurrentFile)), c.cpu) << c.name;
    EXPECT_EQ(root.read_file(dashboard_path(loadscope::kMemoryCurrentFile)), c.memory) << c.name;
    DashboardVerdict verdict = checker_.check(root);
    EXPECT_EQ(verdict.cpu.problem, "") << c.name;
    EXPECT_EQ(verdict.memory.problem, "") << c.name;
    EXPECT_EQ(verdict.cpu.entries, ++entries_) << c.name;
    EXPECT_EQ(verdict.memory.entries, entries_) << c.name;
  }
}

TEST_F(FaultHostileProc, ReportGoesOnPastHostileProcesses) {
  std::vector<std::string> commands = make_hostile_processes();
  test_support::RunResult result = run_loadscope("-ps");
  ASSERT_EQ(result.exit_status, 0) << result.describe().substr(0, 2000);
  const std::string& out = result.out;
  for (const std::string& command : commands) {
    EXPECT_NE(out.find(report_line(command)), std::string::npos) << command.substr(0, 100);
  }
  EXPECT_EQ(out.find("beyond-int32"), std::string::npos) << "an id beyond 32 bits is no process";
  EXPECT_NE(out.find("\nsshd:\t1.0 MB\n"), std::string::npos);
  EXPECT_NE(out.find(kTableEnd), std::string::npos);

  test_support::RunResult nowhere = run_loadscope("-ps", "/no/such/proc");
  EXPECT_EQ(nowhere.exit_status, 0) << nowhere.describe();
  EXPECT_EQ(nowhere.out, "-----------------------------------\nTotal:....................0 B\n");
}

// The table of 10,000 processes under an address space of 8 MiB: whether
// the table fits or not, the mode ends as after any failure it absorbs,
// with status 0, never aborted; when it does not fit, the log says so.
TEST_F(FaultHostileProc, TheTableOutOfMemoryEndsLikeAnyOtherFailure) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer build reserves terabytes of address space: it cannot run under "
                  "the limit";
#endif
  ASSERT_TRUE(root.make_directory(kFakeProc));
  const std::string script =
      "sub put { open(my $f, '>', $_[0]) or die; print $f $_[1]; close($f); }"
      "for $i (100 .. 10099) { $d = \"" +
      fake("") +
      "$i\"; mkdir($d) or die;"
      " put(\"$d/cmdline\", \"/usr/bin/crowd-$i-\" . (\"x\" x 400) . \"\\0--option\\0\");"
      " put(\"$d/statm\", \"10 1 0 0 0 0 0\\n\"); }";
  test_support::RunResult made = root.run({"/usr/bin/perl", "-e", script}, {.timeout = 120s});
  ASSERT_EQ(made.exit_status, 0) << made.describe();
  test_support::RunResult result =
      root.run({"/usr/bin/prlimit", "--as=" + std::to_string(8 << 20), "--",
                test_support::built_program("loadscope"), "-ps"},
               {.env = {"HOST_PROC=" + std::string(kFakeProc)}, .timeout = 60s});
  EXPECT_EQ(result.exit_status, 0) << result.describe().substr(0, 2000);
  const bool whole = result.out.find(kTableEnd) != std::string::npos;
  const bool failed =
      result.err.find("The process memory table failed: out of memory\n") != std::string::npos;
  EXPECT_TRUE(whole || failed) << result.describe().substr(0, 2000);
}

TEST_F(FaultHostileProc, HostileNamesForgeNoLineAndAreCut) {
  make_process({"1", std::string("/usr/sbin/sshd\0-D\0", 18), "2000 250 100 10 0 150 0\n"});
  for (const FakeProcess& process : kHostileNames) make_process(process);
  // A right-to-left override and a line separator: the name would read
  // reversed, the line broken.
  make_process(
      {"24", "/usr/bin/rev\u202Eexe.gpj\u2028x" + std::string(1, '\0'), "10 1 0 0 0 0 0\n"});
  test_support::RunResult result = run_loadscope("-ps");
  ASSERT_EQ(result.exit_status, 0) << result.describe().substr(0, 2000);
  // Table rows in byte order of the names: ESC, digits, letters.
  EXPECT_EQ(result.out, "/usr/sbin/sshd = [sshd]\n" + kHostileNameLines +
                            "/usr/bin/rev?exe.gpj?x = [rev?exe.gpj?x]\n"
                            "?]0;owned??[2j:\t4.1 kB\n"
                            "17 10:\t4.1 kB\n"
                            "rev?exe.gpj?x:\t4.1 kB\n"
                            "sshd:\t1.0 MB\n" +
                            kLongShown + ":\t4.1 kB\n" +
                            "-----------------------------------\n"
                            "Total:....................1.0 MB\n");
  EXPECT_TRUE(only_line_feeds_and_table_tabs(result.out));
}

TEST_F(FaultHostileProc, ProcessesVanishingWhileTheReportRuns) {
  const int reports = iterations(10, 300);
  ASSERT_TRUE(root.write_file(fake("1/cmdline"), std::string("/usr/sbin/sshd\0", 15)));
  ASSERT_TRUE(root.write_file(fake("1/statm"), "2000 250 100 10 0 150 0\n"));
  test_support::RootProcess churn = start_churn();
  // Real processes that come and go, for the report on the real /proc.
  test_support::RootProcess real_churn =
      root.start(sh("while :; do /bin/true; done & while :; do /bin/true; done"));

  // Every line is sshd's, a vanishing process's or one of the table.
  static const RE2 report_line_form(
      "/usr/sbin/sshd = \\[sshd\\]|/usr/bin/vanishing = \\[vanishing\\]|sshd:\t1.0 MB|"
      "vanishing:\t.*|-{35}|Total:\\.{20}.*");
  long tried = 0;
  long failed = 0;
  long half_gone = 0;  // reports that printed a churned process without its size
  long fewest = kChurned;
  for (int report = 0; report < reports; ++report) {
    for (const char* proc_root : {kFakeProc, "/proc"}) {
      test_support::RunResult result = run_loadscope("-ps", proc_root);
      ++tried;
      bool complete = result.exit_status == 0 && result.out.find(kTableEnd) != std::string::npos;
      if (std::string(proc_root) == kFakeProc) {
        complete = complete && result.out.starts_with("/usr/sbin/sshd = [sshd]\n") &&
                   result.out.find("\nsshd:\t1.0 MB\n") != std::string::npos;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) {
          bool known = RE2::FullMatch(line, report_line_form);
          EXPECT_TRUE(known) << line;
          complete = complete && known;
        }
        long printed = count_of(result.out, "/usr/bin/vanishing = [vanishing]\n");
        fewest = std::min(fewest, printed);
        if (sized_churned_processes(result.out) < printed) ++half_gone;
      }
      EXPECT_TRUE(complete) << proc_root << ": " << result.describe().substr(0, 2000);
      if (!complete) ++failed;
    }
  }
  EXPECT_TRUE(churn.running() && real_churn.running()) << "the churn went on throughout";
  record_summary("loadscope -ps while processes vanish (fake tree and real /proc)", tried, failed,
                 std::to_string(half_gone) + " of " + std::to_string(reports) +
                     " fake-tree reports met a process whose statm was gone; as few as " +
                     std::to_string(fewest) + " of " + std::to_string(kChurned) +
                     " churned processes present");
  EXPECT_EQ(failed, 0);
}

// The daemon's own report, written to ps_mem.array once per cycle of six
// samples: a minute and more, so under `make stress` only.
TEST_F(FaultHostileProc, DaemonReportFileSurvivesHostileProcesses) {
  if (!stress_run()) GTEST_SKIP() << "a daemon cycle takes a minute: run by make stress";
  std::vector<std::string> commands = make_hostile_processes();
  for (const FakeProcess& process : kHostileNames) make_process(process);
  ASSERT_TRUE(root.write_file(fake("stat"), garbage(4096, 8)));
  ASSERT_TRUE(root.write_file(fake("meminfo"), garbage(4096, 9)));
  test_support::RootProcess churn = start_churn();
  test_support::RunResult starter =
      root.run({test_support::built_program("loadscope")}, {.env = {"HOST_PROC=/fakeproc"}});
  ASSERT_EQ(starter.exit_status, 0) << starter.describe();

  std::string report = dashboard_path(loadscope::kProcessMemoryFile);
  ASSERT_TRUE(wait_until([&] { return root.file_status(report).has_value(); }, 120s));
  ASSERT_EQ(root.processes().size(), 2u) << "the daemon and the churn keep running";
  // The names of the readable processes with their totals, as PHP reads
  // them. The page count near 2^64 of "huge-statm" wraps around when turned
  // into bytes, as unsigned arithmetic does, and PHP reads a total beyond
  // its own integers only with a warning: hence the "@".
  test_support::TempDir copy;
  test_support::write_file(copy / "ps_mem.array", root.read_file(report).value_or(""));
  test_support::CommandResult php = test_support::run_php(
      "$t = @unserialize(file_get_contents('" + copy / "ps_mem.array" +
      "'));\n"
      "if (!is_array($t)) { echo 'no array'; exit(1); }\n"
      "$cut = array_filter(array_keys($t), fn($k) => $k === str_repeat('q', 256) ||\n"
      "  $k === str_repeat('w', 256) || $k === \"\\x1b]0;owned\\x07\\x1b[2j\" ||\n"
      "  $k === '17 10');\n"
      "echo $t['sshd'], ' ', count($cut), ' ', $t['vanishing'] > 0 ? 'vanishing' : '', ' ', "
      "count($t);");
  const std::string expected = "1024000 4 vanishing 8";
  EXPECT_EQ(php.output, expected) << php.output.substr(0, 2000);
  std::string log = root.read_file(loadscope::kLogFile).value_or("");
  // Six samples before the report, and perhaps the first of the next cycle.
  EXPECT_GE(count_of(log, "CPU: 0.0% Memory NaN,0,0%"), 6) << log.substr(0, 2000);
  EXPECT_EQ(count_of(log, "CPU: 0.0% Memory NaN,0,0%"), count_of(log, "CPU: "));
  for (const std::string& command : commands) {
    EXPECT_NE(log.find(report_line(command)), std::string::npos) << command.substr(0, 100);
  }
  EXPECT_NE(log.find(kHostileNameLines), std::string::npos);
  EXPECT_EQ(log.find("\n2026/12/17 10:00:00 Unable to run: forged"), std::string::npos);
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  record_summary("daemon cycle on hostile HOST_PROC, ps_mem.array written", 1,
                 php.output == expected ? 0 : 1, "6 samples 0.0/NaN, report file read by PHP");
}

}  // namespace
}  // namespace fault
