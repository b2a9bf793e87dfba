/*
 * Tests of complete and refused upgrade passes, run against an `Appliance` fixture whose
 * transcript gathers the pass's events, log lines and standard output, with `complete_pass` giving
 * the expected events of a full pass. A case picks a command to fail through
 * `runner_.answer(command, result, occurrence)`, or changes settings or files under the fixture's
 * root, then compares the outcome and the transcript. Passing `record_progress=false` lets the
 * records reach the progress file instead of the transcript, so `progress_file()` can be read
 * back.
 */
#include "runlift/sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/sequence_fixture.h"

namespace runlift {
namespace {

using namespace test_support;

TEST(RunUpgrade, CompletePassRunsEveryStageInOrderAndIgnoresTheFinalRestart) {
  Appliance appliance;
  appliance.settings_.archive_digest =
      "93F9B837F99323DD1531A9649B1AD101C93E5E9D9A25ACC9F99FAF499CF27947";
  // The second run of the restart is the final one; it fails here, yet the pass still returns
  // nothing and its events match a complete pass.
  appliance.runner_.answer("/etc/init.d/orvane-phpfpm restart", CommandResult{1, {"failed"}}, 2);

  EXPECT_EQ(appliance.run(), std::nullopt);
  const Lines expected = complete_pass(appliance);
  EXPECT_EQ(appliance.transcript_.events(), expected);
  // The fixture's release file gives the identifier 10, printed with no line end.
  EXPECT_EQ(appliance.transcript_.standard_output(), "10");

  // Spot checks that do not lean on the loops above.
  auto count = [&](const std::string& event) {
    // Counting in `expected` checks `complete_pass` itself, not just the agreement of two lists
    // built by the same loops.
    return std::count(expected.begin(), expected.end(), event);
  };
  // The hold of php8.1-cli is run twice in a pass and that of php8.1-opcache once, so repeated
  // commands must not be merged.
  EXPECT_EQ(count("run " + shell("apt-mark hold php8.1-cli || true")), 2);
  EXPECT_EQ(count("run " + shell("apt-mark hold php8.1-opcache || true")), 1);
  EXPECT_EQ(count("run " + shell("cp -rf /tmp/php//usr/include/* /usr/include/")), 1);
  // The two spaces after "folder" are part of the expected log text and are matched exactly.
  EXPECT_EQ(count("log Copy folder  /tmp/php//etc/php to /etc/php"), 1);
}

TEST(RunUpgrade, ProgressRecordsGoToTheWebInterfaceDirectory) {
  Appliance complete;
  complete.runner_.answer("/etc/init.d/orvane-phpfpm restart", CommandResult{1, {""}}, 2);
  // With `record_progress` false the records go to the progress file, which holds PHP-serialized
  // data: "s:16" is the byte length of "{success} 7.4...", 9 + 1 + 6.
  EXPECT_EQ(complete.run(/*record_progress=*/false), std::nullopt);
  EXPECT_EQ(complete.progress_file(),
            R"(a:2:{s:5:"POURC";i:100;s:4:"TEXT";s:16:"{success} 7.4...";})");

  Appliance failing;
  // No occurrence is given, so the first run fails; the record gets only the command's name, 45
  // bytes, while the log line adds the code and the output.
  failing.runner_.answer("php /usr/share/orvanesuite/exec.pam.php", CommandResult{1, {"denied"}});
  ASSERT_NE(failing.run(/*record_progress=*/false), std::nullopt);
  EXPECT_EQ(
      failing.progress_file(),
      R"(a:2:{s:5:"POURC";i:110;s:4:"TEXT";s:45:"Error php /usr/share/orvanesuite/exec.pam.php";})");
}

// Only the obsolete directories that the directory test finds, a link to one
// included, are announced and removed; anything else there is passed over.
TEST(RunUpgrade, DeletesOnlyTheObsoleteDirectoriesThatExist) {
  Appliance appliance;
  fs::create_directories(appliance.path("etc/php/7.3"));
  // A link to a directory passes the directory test and is announced and removed, whereas the
  // plain file at var/lib/php/modules/7.2 is skipped.
  fs::create_symlink("7.3", appliance.path("etc/php/7.2"));
  fs::create_directories(appliance.path("usr/lib/php/20180731"));
  write_file(appliance.path("var/lib/php/modules/7.2"), "a file, not a directory");

  EXPECT_EQ(appliance.run(), std::nullopt);
  // The extra list names the removed directories in the order the pass announces them.
  EXPECT_EQ(appliance.transcript_.events(),
            complete_pass(appliance, {"/etc/php/7.2", "/etc/php/7.3", "/usr/lib/php/20180731"}));
}

TEST(RunUpgrade, ReleaseTestComparesTheVersionIdentifierAsText) {
  const struct {
    std::optional<std::string> os_release;  // nullopt: no such file
    std::string printed;
    bool refused;
  } cases[] = {
      {"VERSION_ID=\"10\"\n", "10", false}, {"VERSION_ID=8\n", "8", false},
      {"VERSION_ID=\"11\"\n", "11", false}, {"VERSION_ID=\"9.1\"\n", "9.1", false},
      {"NAME=Debian\n", "", false},         {std::nullopt, "", false},
      {"VERSION_ID=\"9\"\n", "9", true},    {"VERSION_ID=10\nVERSION_ID=\"9\"\r\n", "9", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os_release.value_or("<missing>"));
    Appliance appliance;
    // The fixture's release file is removed first so the missing-file case sees no file at all.
    fs::remove(appliance.path("etc/os-release"));
    if (c.os_release) write_file(appliance.path("etc/os-release"), *c.os_release);

    std::optional<SequenceFailure> outcome = appliance.run();
    EXPECT_EQ(appliance.transcript_.standard_output(), c.printed);
    if (c.refused) {
      ASSERT_NE(outcome, std::nullopt);
      EXPECT_EQ(outcome->progress_text, "Debian < 10");
      EXPECT_EQ(outcome->log_text, "Debian < 10");
      EXPECT_EQ(
          appliance.transcript_.events(),
          (Lines{"log Starting Process", "progress 10 {starting}", "progress 110 Debian < 10"}));
    } else {
      EXPECT_EQ(outcome, std::nullopt);
      EXPECT_EQ(appliance.transcript_.events(), complete_pass(appliance));
    }
  }
}

// A refused release ends the run after the clean-up: the apt source list and
// an earlier run's scratch data are gone, a fresh extraction directory stands,
// and links there were removed as links.
TEST(RunUpgrade, CleanUpHappensBeforeTheReleaseIsRefused) {
  Appliance appliance;
  write_file(appliance.path("etc/os-release"), "VERSION_ID=\"9\"\n");
  write_file(appliance.path("etc/apt/sources.list.d/php.list"),
             "deb http://example/ buster main\n");
  write_file(appliance.path("tmp/php/usr/bin/php7.4"), "from an interrupted run");
  write_file(appliance.path("elsewhere/keep/file"), "not to be touched");
  fs::create_symlink(appliance.path("elsewhere/keep/file"), appliance.path("tmp/7.40.tar.gz"));

  // With records going to the file, the transcript holds just the start log, yet the clean-up has
  // already run.
  ASSERT_NE(appliance.run(/*record_progress=*/false), std::nullopt);
  EXPECT_EQ(appliance.progress_file(), R"(a:2:{s:5:"POURC";i:110;s:4:"TEXT";s:11:"Debian < 10";})");
  EXPECT_EQ(appliance.transcript_.standard_output(), "9");
  EXPECT_EQ(appliance.transcript_.events(), Lines{"log Starting Process"});
  EXPECT_FALSE(fs::exists(fs::symlink_status(appliance.path("etc/apt/sources.list.d/php.list"))));
  // The archive link is removed as a link, so its target file keeps its content.
  EXPECT_FALSE(fs::exists(fs::symlink_status(appliance.path("tmp/7.40.tar.gz"))));
  EXPECT_EQ(read_file(appliance.path("elsewhere/keep/file")), "not to be touched");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(appliance.path("tmp/php"))));
  EXPECT_TRUE(fs::is_empty(appliance.path("tmp/php")));

  // A link standing at the extraction directory goes, its target stays.
  Appliance linked;
  write_file(linked.path("etc/os-release"), "VERSION_ID=9\n");
  // A link at the extraction directory is replaced by a real, empty directory and nothing is
  // removed through it.
  fs::create_symlink(linked.path("elsewhere/keep"), linked.path("tmp/php"));
  write_file(linked.path("elsewhere/keep/file"), "not to be touched");
  ASSERT_NE(linked.run(), std::nullopt);
  EXPECT_EQ(read_file(linked.path("elsewhere/keep/file")), "not to be touched");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(linked.path("tmp/php"))));
  EXPECT_TRUE(fs::is_empty(linked.path("tmp/php")));
}

}  // namespace
}  // namespace runlift
