/*
 * Checks processes_list end to end against a fake proc tree: each test lays out per-process
 * "statm" and "cmdline" files with add, runs a report through report, and compares what went to
 * standard output and, in file mode, the serialized table left under the data directory. The
 * fixture's settings pair the fake proc root and data directory with a 4096-byte page, so a
 * process with n resident pages counts n × 4096 bytes. Tests that run both modes reuse one tree,
 * and run table mode first where the file must not exist yet.
 */
#include "loadscope/process_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "loadscope/format_size.h"
#include "serialized/serialize.h"
#include "tests/support/child_process.h"
#include "tests/support/php.h"
#include "tests/support/temp_dir.h"

namespace loadscope {
namespace {

using namespace std::string_literals;
using test_support::capture_output;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

constexpr std::uint64_t kPageSize = 4096;

// A fake proc root and a data directory in a temporary tree.
class ProcessReportTest : public testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(root / "data"); }

  // A process with `pages` resident pages and the given "cmdline" content.
  void add(int pid, std::uint64_t pages, const std::string& cmdline) {
    // The second of the seven fields is the resident page count that the report multiplies by
    // kPageSize; the other checked fields only need to be decimal numbers.
    write_file(root / ("proc/" + std::to_string(pid) + "/statm"),
               "1000 " + std::to_string(pages) + " 0 0 0 0 0\n");
    write_file(root / ("proc/" + std::to_string(pid) + "/cmdline"), cmdline);
  }

  ReportSettings settings() const {
    return ReportSettings{Paths{root / "proc", root / "data/"}, kPageSize};
  }

  // Runs one report and returns what it printed.
  std::string report(bool print_table) {
    return capture_output([&] { processes_list(print_table, settings()); }).out;
  }

  std::string memory_file() const { return root / "data/ps_mem.array"; }

  TempDir root;
};

TEST_F(ProcessReportTest, SkipsKernelThreadsAndEmptyFirstArgumentsAndOrdersById) {
  add(1, 10, "/sbin/init\0splash\0"s);
  add(2, 0, "");                  // a kernel thread
  // The cmdline is not empty, so its empty first argument is taken and no joined fallback is
  // tried.
  add(3, 7, "\0after-empty\0"s);  // an empty first argument
  add(9, 5, "/usr/bin/tail\0-f\0/var/log/syslog\0"s);
  add(100, 1, "tail\0"s);
  write_file(root / "proc/10/cmdline", "/usr/bin/orphan");      // resident size unreadable
  ASSERT_EQ(::symlink("gone", (root / "proc/11").c_str()), 0);  // vanished after the listing
  write_file(root / "proc/self/cmdline", "/not/a/process");

  // Ids 2, 3 and 11 print nothing: an empty cmdline, an empty first argument, and a link whose
  // target does not exist. Id 10 prints its line but has no statm, so it adds nothing. Totals:
  // init 10 pages = 40960 bytes, shown 41 kB; tail 5 + 1 pages = 24576, 25 kB; sum 65536, 66 kB.
  // Id 100 comes after 10 because ids are sorted as numbers.
  EXPECT_EQ(report(true),
            "/sbin/init = [init]\n"
            "/usr/bin/tail = [tail]\n"
            "/usr/bin/orphan = [orphan]\n"
            "tail = [tail]\n"
            "init:\t41 kB\n"
            "tail:\t25 kB\n"
            "-----------------------------------\n"
            "Total:....................66 kB\n");
  EXPECT_FALSE(std::filesystem::exists(memory_file()));  // table mode writes nothing

  EXPECT_EQ(report(false),
            "/sbin/init = [init]\n"
            "/usr/bin/tail = [tail]\n"
            "/usr/bin/orphan = [orphan]\n"
            "tail = [tail]\n");
  // The keys come in byte order and hold the exact byte totals, not the rounded sizes.
  EXPECT_EQ(read_file(memory_file()), R"(a:2:{s:4:"init";i:40960;s:4:"tail";i:24576;})");
}

TEST_F(ProcessReportTest, SquidWorkersAddUpUnderOneName) {
  add(20, 1000, "/usr/sbin/squid\0-f\0/etc/squid/squid.conf\0"s);
  add(21, 2000, "(squid-1)\0"s);
  add(22, 30000, "(squid-coord-1)\0"s);
  add(23, 4, "Squid-1\0"s);
  // The squid rule matches "squid-" only in lower case, so "Squid-1" keeps its own name: squid
  // adds up 1000 + 2000 + 30000 pages = 135168000 bytes, squid-1 has 4 pages = 16384.
  EXPECT_EQ(report(true),
            "/usr/sbin/squid = [squid]\n"
            "(squid-1) = [squid]\n"
            "(squid-coord-1) = [squid]\n"
            "Squid-1 = [squid-1]\n"
            "squid:\t135 MB\n"
            "squid-1:\t16 kB\n"
            "-----------------------------------\n"
            "Total:....................135 MB\n");
  report(false);
  EXPECT_EQ(read_file(memory_file()), R"(a:2:{s:5:"squid";i:135168000;s:7:"squid-1";i:16384;})");
}

TEST_F(ProcessReportTest, AWhiteSpaceOnlyCommandCountsUnderTheEmptyName) {
  add(5, 1, " \t \0x\0"s);
  add(6, 2, "\u3000\0"s);
  // Both first arguments trim to the empty name, which still gets a row with 1 + 2 pages = 12288
  // bytes; the printed command texts stay untrimmed.
  EXPECT_EQ(report(true),
            " ?  = []\n"  // the tab shown as a control character
            "\u3000 = []\n"
            ":\t12 kB\n"
            "-----------------------------------\n"
            "Total:....................12 kB\n");
  report(false);
  EXPECT_EQ(read_file(memory_file()), R"(a:1:{s:0:"";i:12288;})");
}

TEST_F(ProcessReportTest, AnUnreadableProcRootGivesAnEmptyReport) {
  std::filesystem::remove_all(root / "proc");
  EXPECT_EQ(report(true), "-----------------------------------\nTotal:....................0 B\n");
  // File mode with no process still writes an empty table rather than leaving the file absent.
  EXPECT_EQ(report(false), "");
  EXPECT_EQ(read_file(memory_file()), "a:0:{}");
}

TEST_F(ProcessReportTest, InvalidUtf8AndHugeArgumentsNeverStopTheReport) {
  std::string huge = "/opt/" + std::string(300000, 'a');
  add(1, 1, huge + "\0--flag\0"s);
  add(2, 1, "/opt/caf\xE9:main\0"s);
  add(3, 1, "/usr/bin/Ünï\0"s);
  std::string printed = report(false);
  // The printed texts are cut at 256 bytes and marked with "...": "/opt/" plus 251 a's, and the
  // name's 256 a's. The byte E9 reaches the printed line unchanged but becomes U+FFFD in the name,
  // so the file's key is 6 bytes long: 3 for "caf", 3 for U+FFFD.
  EXPECT_EQ(printed, "/opt/" + std::string(251, 'a') + "... = [" + std::string(256, 'a') +
                         "...]\n" +
                         "/opt/caf\xE9:main = [caf\uFFFD]\n"
                         "/usr/bin/Ünï = [ünï]\n");
  std::string file = read_file(memory_file());
  EXPECT_NE(file.find(R"(s:6:"caf)"
                      "\uFFFD"
                      R"(";i:4096;)"),
            std::string::npos)
      << file.substr(0, 100);
}

// Lines and file entries are written a block at a time: a crowd of names
// whose lines and entries fill several blocks comes out whole and in order,
// and the file holds what serialize gives for the table.
TEST_F(ProcessReportTest, ACrowdOfNamesFillsSeveralBlocksWhole) {
  serialized::Array expected_table;
  std::string expected_lines, expected_rows;
  std::uint64_t sum = 0;
  for (int pid = 1; pid <= 700; ++pid) {
    std::string name = "worker-" + std::to_string(pid) + "-" + std::string(200, 'x');
    add(pid, static_cast<std::uint64_t>(pid), "/usr/bin/" + name + "\0--flag\0"s);
    expected_lines += "/usr/bin/" + name + " = [" + name + "]\n";
    expected_table.insert_or_assign(name, static_cast<std::uint64_t>(pid) * kPageSize);
    sum += static_cast<std::uint64_t>(pid) * kPageSize;
  }
  for (const auto& [name, bytes] : expected_table)
    expected_rows += name + ":\t" + format_size(std::get<std::uint64_t>(bytes)) + "\n";

  EXPECT_EQ(report(false), expected_lines);
  std::string file = read_file(memory_file());
  // Twice the 64 KiB write block, so at least two blocks were output before the last one.
  ASSERT_GT(file.size(), 128u * 1024);
  EXPECT_EQ(file, serialized::serialize(expected_table, false));
  EXPECT_EQ(report(true), expected_lines + expected_rows + std::string(35, '-') + "\n" +
                              "Total:...................." + format_size(sum) + "\n");
}

// A process name is whatever a process put into its first argument: the
// report shows control characters as "?" and cuts long texts, in its lines
// (the daemon's log) and its table, while the file keeps the names' bytes,
// cut at the same bound.
TEST_F(ProcessReportTest, HostileNamesAreShownTamedAndKeptCut) {
  const std::string long_name(131000, 'n');
  add(1, 1, "evil\n2026/12/17 10:00:00 Running...\0"s);
  add(2, 2, "\x1b]0;owned\a\x1b[2J\x1b[31mred\0"s);
  add(3, 3, "/" + long_name + "\0--flag\0"s);
  add(4, 4, "/" + long_name + "X\0"s);  // the same name up to the bound
  add(5, 5,
      "tab\there\x7f\xc2\x9b"
      "1m\0"s);
  const std::string shown_long = std::string(256, 'n') + "...";
  const std::string lines =
      "evil?2026/12/17 10:00:00 Running... = [evil?2026/12/17 10:00:00 running...]\n"
      "?]0;owned??[2J?[31mred = [?]0;owned??[2j?[31mred]\n"
      "/" +
      std::string(255, 'n') + "... = [" + shown_long + "]\n" + "/" + std::string(255, 'n') +
      "... = [" + shown_long + "]\n" + "tab?here??1m = [tab?here??1m]\n";
  // Names 3 and 4 share their first 256 bytes, so they add up under one cut key: 3 + 4 pages =
  // 28672 bytes, 29 kB. Rows follow the byte order of the raw keys, so the one starting with ESC
  // (0x1B) comes first; tab, DEL, ESC, BEL and U+009B each show as "?".
  EXPECT_EQ(report(true), lines +
                              "?]0;owned??[2j?[31mred:\t8.2 kB\n"
                              "evil?2026/12/17 10:00:00 running...:\t4.1 kB\n" +
                              shown_long + ":\t29 kB\n" +
                              "tab?here??1m:\t20 kB\n"
                              "-----------------------------------\n"
                              "Total:....................61 kB\n");
  EXPECT_EQ(report(false), lines);
  // The file keeps each key's own bytes, lower-cased and cut at 256 bytes, with no "?" and no cut
  // marker.
  EXPECT_EQ(test_support::php_export_of_file(memory_file()),
            "array (\n"
            "  '\x1b]0;owned\a\x1b[2j\x1b[31mred' => 8192,\n"
            "  'evil\n2026/12/17 10:00:00 running...' => 4096,\n"
            "  '" +
                std::string(256, 'n') +
                "' => 28672,\n"
                "  'tab\there\x7f\xc2\x9b"
                "1m' => 20480,\n"
                ")");
}

TEST_F(ProcessReportTest, TheFileAsPhpReadsIt) {
  add(1, 3, "/usr/sbin/php-fpm7.4: pool www\0"s);  // the name is cut at the colon: php-fpm7.4
  add(2, 2, "php-fpm: pool www\0"s);
  add(3, 2, "php-fpm: pool www\0"s);
  add(4, 1, "/usr/bin/caf\xE9\0"s);
  add(5, 1, "nginx: it's \"quoted\"\0"s);
  // 3000000 pages × 4096 = 12288000000 bytes, above 2^32, which checks that a total this large
  // reaches the file unchanged.
  add(6, 3000000, "[big]\0"s);  // past 32 bits
  report(false);
  EXPECT_EQ(test_support::php_export_of_file(memory_file()),
            "array (\n"
            "  'big' => 12288000000,\n"
            "  'caf\uFFFD' => 4096,\n"
            "  'nginx' => 4096,\n"
            "  'php-fpm' => 16384,\n"
            "  'php-fpm7.4' => 12288,\n"
            ")");
}

TEST_F(ProcessReportTest, TheFileIsReplacedKeepingItsModeOrCreatedUnderTheUmask) {
  add(1, 1, "/sbin/init\0"s);
  mode_t previous = ::umask(027);
  report(false);
  ::umask(previous);
  // A new file gets kDataFileMode less the umask 027, here 0640.
  EXPECT_EQ(test_support::file_mode(memory_file()), 0640);

  ASSERT_EQ(::chmod(memory_file().c_str(), 0600), 0);
  add(2, 1, "/usr/sbin/cron\0"s);
  report(false);
  // The replaced file keeps the 0600 set by chmod, and its table now has both processes.
  EXPECT_EQ(test_support::file_mode(memory_file()), 0600);
  EXPECT_EQ(read_file(memory_file()), R"(a:2:{s:4:"cron";i:4096;s:4:"init";i:4096;})");
  // Nothing but the file itself is left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root / "data"), {}), 1);
}

TEST_F(ProcessReportTest, TheDefaultReportReadsHostProcWithTheSystemPageSize) {
  add(1, 3, "/sbin/init\0"s);
  ASSERT_EQ(::setenv("HOST_PROC", (root / "proc").c_str(), 1), 0);
  // With HOST_PROC set to the fake proc root, the default report reads that tree; table mode
  // writes nothing into the default data directory.
  std::string printed = capture_output([] { processes_list(true); }).out;
  ::unsetenv("HOST_PROC");
  std::string size = format_size(3 * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(printed, "/sbin/init = [init]\ninit:\t" + size +
                         "\n-----------------------------------\nTotal:...................." +
                         size + "\n");
}

TEST_F(ProcessReportTest, AMissingDataDirectoryIsIgnored) {
  add(1, 1, "/sbin/init\0"s);
  std::filesystem::remove_all(root / "data");
  // Without the data directory the file is skipped but the lines still print, and the directory is
  // not created.
  EXPECT_EQ(report(false), "/sbin/init = [init]\n");
  EXPECT_FALSE(std::filesystem::exists(root / "data"));
}

}  // namespace
}  // namespace loadscope
