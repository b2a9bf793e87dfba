/*
 * Tests the process table's parsing helpers and its reading of a proc-style tree. resident_pages
 * takes the second statm field only when the first six single-space fields are all unsigned
 * decimal numbers, and first_argument and joined_arguments split a NUL-separated cmdline.
 * ProcessTable lists numeric directory names in numeric order and reads each one into a
 * ProcessRecord. Most tests build a fake proc root in a temporary directory; two use the real
 * system, one spawning /bin/true to check the read limit against the kernel and one reading this
 * test process from /proc.
 */
#include "loadscope/process_table.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace loadscope {
namespace {

using test_support::TempDir;
using test_support::write_file;

// Resident bytes are statm pages times this, so 25 pages give 25 * 4096 = 102400 bytes.
constexpr std::uint64_t kPageSize = 4096;

TEST(ResidentPages, SecondFieldWhenTheFirstSixAreUnsignedNumbers) {
  struct Case {
    std::string statm;
    std::optional<std::uint64_t> pages;
  };
  // The largest uint64 still parses, one more overflows and gives nullopt, and a sign of either
  // kind is rejected; a seventh field is never looked at, so its line feed does no harm.
  const Case cases[] = {
      {"2531 1042 812 198 0 417 0\n", 1042},
      {"1 2 3 4 5 6", 2},
      {"1 2 3 4 5 6 not-checked", 2},
      {"1 18446744073709551615 3 4 5 6 7", 18446744073709551615ull},
      {"1 2 3 4 5", std::nullopt},      // fewer than six fields
      {"1 2 3 4 5 6\n", std::nullopt},  // the sixth field holds the line feed
      {"1 2 3 4 5 x 7", std::nullopt},
      {"1  2 3 4 5 6 7", std::nullopt},  // split at single spaces: an empty field
      {"1 -2 3 4 5 6 7", std::nullopt},
      {"1 +2 3 4 5 6 7", std::nullopt},
      {"1 18446744073709551616 3 4 5 6 7", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resident_pages(c.statm), c.pages) << c.statm;
}

TEST(CmdlinePieces, FirstArgumentAndJoinedArguments) {
  using namespace std::string_literals;
  // The first argument ends at the first NUL; with no NUL the whole text is the argument, and a
  // leading NUL gives an empty one.
  EXPECT_EQ(first_argument("/usr/bin/tail\0-f\0/var/log/syslog\0"s), "/usr/bin/tail");
  EXPECT_EQ(first_argument("\0foo\0"s), "");
  EXPECT_EQ(first_argument("nginx: worker process"s), "nginx: worker process");
  // NULs separate pieces and empty pieces are dropped, so "a" and "b c" join with one space into
  // "a b c"; only NULs join into nothing.
  EXPECT_EQ(joined_arguments("\0a\0\0b c\0"s), "a b c");
  EXPECT_EQ(joined_arguments("\0\0"s), "");
}

// A proc root in a temporary tree with one directory per process.
class ProcessTableTest : public testing::Test {
 protected:
  // Writing both files also creates the pid directory; empty texts give the empty files a kernel
  // thread has.
  void add(const std::string& pid, const std::string& statm, const std::string& cmdline) {
    write_file(root / (pid + "/statm"), statm);
    write_file(root / (pid + "/cmdline"), cmdline);
  }

  TempDir root;
};

TEST_F(ProcessTableTest, ListsNumericEntriesInNumericOrder) {
  // Only positive decimal names that fit in int32 are listed; 0, 2147483648, "12abc", "-5" and
  // names like "self" are not.
  for (const char* pid : {"10", "9", "1", "2147483647"}) add(pid, "", "");
  for (const char* other : {"self", "net", "0", "2147483648", "12abc", "-5"})
    write_file(root / (std::string(other) + "/x"), "");
  ProcessTable table(root.path(), kPageSize);
  EXPECT_EQ(table.list_ids(), (std::vector<std::int32_t>{1, 9, 10, 2147483647}));
  // A second call lists from the start again, so no position is kept between calls.
  EXPECT_EQ(table.list_ids(),
            (std::vector<std::int32_t>{1, 9, 10, 2147483647}));  // again from the start
}

TEST_F(ProcessTableTest, ReadsTheResidentSizeAndTheFirstArgument) {
  using namespace std::string_literals;
  add("7", "100 25 0 0 0 0 0\n", "/usr/bin/tail\0-f\0/var/log/syslog\0"s);
  ProcessRecord record = ProcessTable(root.path(), kPageSize).read(7);
  EXPECT_EQ(record.pid, 7);
  EXPECT_EQ(record.resident_bytes, 25 * kPageSize);
  EXPECT_EQ(record.command_text, "/usr/bin/tail");
}

TEST_F(ProcessTableTest, UnreadableFilesAndVanishedProcesses) {
  using namespace std::string_literals;
  add("1", "", "");                                   // a kernel thread: empty files
  add("2", "1 2 3 4 5 6 7", "\0second\0"s);           // an empty first argument
  write_file(root / "3/cmdline", "/usr/bin/orphan");  // no statm at all
  write_file(root / "4/statm/x", "");                 // statm that cannot be read
  write_file(root / "4/cmdline", "[kworker]");
  // A dangling link is still listed by name, as is the plain file "6", but reading either gives an
  // empty record, like the never-created 99.
  ASSERT_EQ(::symlink("gone", (root / "5").c_str()), 0);  // ended between listing and reading
  write_file(root / "6", "not a directory");

  ProcessTable table(root.path(), kPageSize);
  EXPECT_EQ(table.list_ids(), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(table.read(1).command_text, "");
  EXPECT_EQ(table.read(1).resident_bytes, std::nullopt);  // "" is not six numbers
  EXPECT_EQ(table.read(2).command_text, "");
  // 2 pages * 4096 = 8192 bytes, even though the command text is empty.
  EXPECT_EQ(table.read(2).resident_bytes, 2 * kPageSize);
  EXPECT_EQ(table.read(3).command_text, "/usr/bin/orphan");
  EXPECT_EQ(table.read(3).resident_bytes, std::nullopt);
  EXPECT_EQ(table.read(4).command_text, "[kworker]");
  EXPECT_EQ(table.read(4).resident_bytes, std::nullopt);
  for (std::int32_t gone : {5, 6, 99}) {
    EXPECT_EQ(table.read(gone).command_text, "") << gone;
    EXPECT_EQ(table.read(gone).resident_bytes, std::nullopt) << gone;
  }
}

TEST_F(ProcessTableTest, AFirstArgumentIsReadUpToTheKernelsBoundOnAnArgument) {
  const struct {
    size_t length;
    size_t read;
  } cases[] = {
      {kFirstArgumentReadLimit - 1, kFirstArgumentReadLimit - 1},  // the longest exec passes on
      {kFirstArgumentReadLimit, kFirstArgumentReadLimit},
      {kFirstArgumentReadLimit + 1, kFirstArgumentReadLimit},
      {500000, kFirstArgumentReadLimit},  // an argument area rewritten by its process
  };
  for (const auto& c : cases) {
    std::string argument(c.length, 'x');
    // Each case rewrites the same pid "3" and reads it with a fresh table.
    add("3", "1 2 3 4 5 6 7", argument + '\0' + "next" + '\0');
    EXPECT_EQ(ProcessTable(root.path(), kPageSize).read(3).command_text, argument.substr(0, c.read))
        << c.length;
  }
}

// The bound is the kernel's: a first argument one byte shorter is the longest
// a program can be started with.
TEST(ProcessTable, TheReadLimitIsTheKernelsBoundOnAnArgument) {
  // One byte under the limit must spawn; the limit itself must fail with E2BIG, which ties the
  // read limit to the kernel's bound.
  for (size_t length : {kFirstArgumentReadLimit - 1, kFirstArgumentReadLimit}) {
    std::string argument(length, 'x');
    char* const argv[] = {argument.data(), nullptr};
    char* const envp[] = {nullptr};
    pid_t pid = 0;
    int error = ::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, envp);
    // The child is waited for only when it was spawned, so it does not linger.
    if (error == 0) {
      ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    }
    EXPECT_EQ(error, length < kFirstArgumentReadLimit ? 0 : E2BIG) << length;
  }
}

TEST(ProcessTable, AnUnreadableRootListsNothing) {
  TempDir root;
  ProcessTable table(root / "missing", kPageSize);
  EXPECT_TRUE(table.list_ids().empty());
  EXPECT_EQ(table.read(1).command_text, "");
}

TEST(ProcessTable, ReadsThisProcessFromTheRealProcRoot) {
  // The real page size, since resident bytes are pages times it.
  ProcessTable table("/proc", static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
  std::vector<std::int32_t> ids = table.list_ids();
  // binary_search relies on list_ids returning ascending ids.
  EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), ::getpid()));
  ProcessRecord self = table.read(::getpid());
  EXPECT_NE(self.command_text.find("loadscope_test"), std::string::npos) << self.command_text;
  ASSERT_TRUE(self.resident_bytes.has_value());
  EXPECT_GT(*self.resident_bytes, 0u);
}

}  // namespace
}  // namespace loadscope
