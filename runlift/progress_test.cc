/*
 * Tests the progress record helpers: which texts count as numbers, the serialized bytes a
 * percentage and a text become, and how BuildProgressIn writes, replaces and guards the file in a
 * temporary directory. The file tests read back bytes, modes and owners through the support
 * helpers, and the last one races a writer thread against a polling reader.
 */
#include "runlift/progress.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/support/temp_dir.h"

namespace runlift {
namespace {

using test_support::file_mode;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The trimmed ends cover a no-break space and an ideographic space as well as ASCII blanks; "1e+5"
// and "1e-5" fail because no sign may follow the exponent letter.
TEST(IsNumericText, AcceptsTheWebInterfaceNumberForms) {
  const struct {
    const char* text;
    bool numeric;
  } cases[] = {
      {"42", true},
      {"007", true},
      {"-12", true},
      {"+5", true},
      {"1.5", true},
      {".5", true},
      {"1e5", true},
      {"1E5", true},
      {"1.5e3", true},
      {"0x1F", true},
      {"0XaBc", true},
      {"-0x1f", true},
      {" 42", true},
      {"42\n", true},
      {"\u00a042\u3000", true},
      {"", false},
      {"   ", false},
      {"+", false},
      {"-", false},
      {"5.", false},
      {".", false},
      {"1e+5", false},
      {"1e-5", false},
      {"e5", false},
      {"1e", false},
      {"1e5.0", false},
      {"1.2.3", false},
      {"1e5e5", false},
      {"0x", false},
      {"0x1G", false},
      {"--5", false},
      {"+-5", false},
      {"4 2", false},
      {"42a", false},
      {"{starting}", false},
      {"\uff14\uff12", false},  // full-width digits are not digits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_numeric_text(c.text), c.numeric) << '"' << c.text << '"';
  }
}

// Texts that pass is_numeric_text but are not plain signed decimals, such as "1.5", "0x1F" and "
// 42", still swap yet give POURC 0. Twenty-digit values clamp to the 64-bit limits, while
// -9223372036854775808 fits exactly. In "can't open 'x'" the three escaped apostrophes raise the
// stored length from 14 to 17.
TEST(EncodeProgress, WritesTheRecordOrSwapsANumericText) {
  const struct {
    std::int64_t percent;
    const char* text;
    const char* bytes;
  } cases[] = {
      {10, "{starting}", R"(a:2:{s:5:"POURC";i:10;s:4:"TEXT";s:10:"{starting}";})"},
      {110, "42", R"(a:2:{s:5:"POURC";i:42;s:4:"TEXT";s:3:"110";})"},
      {110, "1.5", R"(a:2:{s:5:"POURC";i:0;s:4:"TEXT";s:3:"110";})"},
      {110, "0x1F", R"(a:2:{s:5:"POURC";i:0;s:4:"TEXT";s:3:"110";})"},
      {110, " 42", R"(a:2:{s:5:"POURC";i:0;s:4:"TEXT";s:3:"110";})"},
      {30, "-7", R"(a:2:{s:5:"POURC";i:-7;s:4:"TEXT";s:2:"30";})"},
      {30, "+7", R"(a:2:{s:5:"POURC";i:7;s:4:"TEXT";s:2:"30";})"},
      {30, "007", R"(a:2:{s:5:"POURC";i:7;s:4:"TEXT";s:2:"30";})"},
      {110, "99999999999999999999",
       R"(a:2:{s:5:"POURC";i:9223372036854775807;s:4:"TEXT";s:3:"110";})"},
      {110, "-99999999999999999999",
       R"(a:2:{s:5:"POURC";i:-9223372036854775808;s:4:"TEXT";s:3:"110";})"},
      {110, "-9223372036854775808",
       R"(a:2:{s:5:"POURC";i:-9223372036854775808;s:4:"TEXT";s:3:"110";})"},
      {110, "", R"(a:2:{s:5:"POURC";i:110;s:4:"TEXT";s:0:"";})"},
      {110, "  ", R"(a:2:{s:5:"POURC";i:110;s:4:"TEXT";s:2:"  ";})"},
      {110, "can't open 'x'", R"(a:2:{s:5:"POURC";i:110;s:4:"TEXT";s:17:"can\'t open \'x\'";})"},
      {20, "{downloading}...", R"(a:2:{s:5:"POURC";i:20;s:4:"TEXT";s:16:"{downloading}...";})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_progress(c.percent, c.text), c.bytes) << c.percent << " \"" << c.text << '"';
  }
}

TEST(BuildProgress, WritesTheRecordUnderTheDirectory) {
  TempDir dir;
  // The directory is passed with its trailing slash, as BuildProgressIn expects.
  BuildProgressIn(dir.path() + "/", 10, "{starting}", "upgrade.php47.progress");
  EXPECT_EQ(read_file(dir / "upgrade.php47.progress"),
            R"(a:2:{s:5:"POURC";i:10;s:4:"TEXT";s:10:"{starting}";})");

  // A shorter record leaves nothing of the longer one behind.
  BuildProgressIn(dir.path() + "/", 110, "x", "upgrade.php47.progress");
  EXPECT_EQ(read_file(dir / "upgrade.php47.progress"),
            R"(a:2:{s:5:"POURC";i:110;s:4:"TEXT";s:1:"x";})");
}

TEST(BuildProgress, NewFileGets0755LessUmaskAndExistingFileKeepsItsMode) {
  TempDir dir;
  // Under umask 022 the new file keeps 0755; under 077 the group and other bits go, leaving 0700.
  // The old mask is restored so later tests see the usual one.
  mode_t old_mask = ::umask(022);
  BuildProgressIn(dir.path() + "/", 10, "a", "default-mask");
  ::umask(077);
  BuildProgressIn(dir.path() + "/", 10, "a", "strict-mask");
  ::umask(old_mask);
  EXPECT_EQ(file_mode(dir / "default-mask"), 0755);
  EXPECT_EQ(file_mode(dir / "strict-mask"), 0700);

  write_file(dir / "existing", "old");
  ASSERT_EQ(::chmod((dir / "existing").c_str(), 0640), 0);
  BuildProgressIn(dir.path() + "/", 20, "b", "existing");
  EXPECT_EQ(file_mode(dir / "existing"), 0640);
  EXPECT_EQ(read_file(dir / "existing"), R"(a:2:{s:5:"POURC";i:20;s:4:"TEXT";s:1:"b";})");
}

// A symbolic link at the progress file's name lends the new file nothing:
// not its target's owner, mode or set-uid bit. The link is replaced by a new
// file of the progress file's own mode, owned by the writer, and the target
// keeps its bytes.
TEST(BuildProgress, ALinkAtTheNameLendsItsTargetNothing) {
  TempDir dir;
  write_file(dir / "set-uid-program", "the program's bytes");
  // Giving the target another owner needs root; without it the test still checks mode and bytes.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir / "set-uid-program").c_str(), 1234, 5678), 0);
  }
  ASSERT_EQ(::chmod((dir / "set-uid-program").c_str(), 04711), 0);
  ASSERT_EQ(::symlink((dir / "set-uid-program").c_str(), (dir / "upgrade.php47.progress").c_str()),
            0);
  mode_t old_mask = ::umask(022);
  BuildProgressIn(dir.path() + "/", 20, "{stage}", "upgrade.php47.progress");
  ::umask(old_mask);

  struct stat st;
  ASSERT_EQ(::lstat((dir / "upgrade.php47.progress").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // 0755 is the progress file's own mode under umask 022, not the target's 04711.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_gid, ::getegid());
  EXPECT_EQ(read_file(dir / "upgrade.php47.progress"),
            R"(a:2:{s:5:"POURC";i:20;s:4:"TEXT";s:7:"{stage}";})");
  EXPECT_EQ(read_file(dir / "set-uid-program"), "the program's bytes");
  EXPECT_EQ(file_mode(dir / "set-uid-program"), 04711);
}

TEST(BuildProgress, MissingDirectoryIsIgnoredAndCreatesNothing) {
  TempDir dir;
  // The missing directory is joined with a trailing slash, and it must stay absent afterwards:
  // nothing is created along the way.
  BuildProgressIn(dir / "missing/", 110, "boom", "upgrade.php47.progress");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The web interface polls the file during the whole run: every read must give
// one complete record, never a truncated or half-written one.
TEST(BuildProgress, ConcurrentReaderNeverSeesAPartialRecord) {
  TempDir dir;
  const std::string directory = dir.path() + "/";
  // A 4000-character text makes the long record far larger than the short one, so a read catching
  // a replacement half done would match neither byte string.
  const std::string long_text(4000, 'L');
  const std::string long_record = encode_progress(35, long_text);
  const std::string short_record = encode_progress(55, "s");
  BuildProgressIn(directory, 55, "s", "p");

  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Each of the 2000 rounds writes the long record then the short one, giving the reader many
    // replacements to race against.
    for (int i = 0; i < 2000; ++i) {
      BuildProgressIn(directory, 35, long_text, "p");
      BuildProgressIn(directory, 55, "s", "p");
    }
    done = true;
  });
  int torn = 0;
  int reads = 0;
  // The reader polls until the writer sets done; any read that is neither whole record counts as
  // torn.
  while (!done) {
    std::string seen = read_file(dir / "p");
    ++reads;
    if (seen != long_record && seen != short_record) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace runlift
