#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "runlift/sequence.h"
#include "tests/support/sequence_fixture.h"

namespace runlift {
namespace {

using namespace test_support;

// Failures that come before any command or from a test of the pass itself:
// the one text is both the progress text and the fatal log line. "<root>"
// stands for the temporary tree.
// A failed download is handed back to the pass, which records it, returns
// it for the log line and ends with its status: 2 for the download's own
// failures, 1 for its monitor's, 128 + n for a stop.
TEST(RunUpgrade, AFailedDownloadIsRecordedWithItsOwnStatus) {
  const DownloadFailure failures[] = {
      {"Get \"http://mirror.test:8080/x\": the body came at less than 1024 bytes a second over 1m0s",
       2},
      {"stat /tmp//7.40.tar.gz: Input/output error", 1},
      {"Stopped by SIGTERM", 128 + 15},
  };
  for (const DownloadFailure& failure : failures) {
    SCOPED_TRACE(failure.text);
    Appliance appliance;
    appliance.download_failure_ = failure;
    std::optional<SequenceFailure> outcome = appliance.run();
    ASSERT_NE(outcome, std::nullopt);
    EXPECT_EQ(outcome->progress_text, failure.text);
    EXPECT_EQ(outcome->log_text, failure.text);
    EXPECT_EQ(outcome->exit_status, failure.exit_status);
    Lines expected = up_to(complete_pass(appliance),
                           appliance.with_root("download " + std::string(kUrl) + " <root>/tmp/"));
    expected.push_back("progress 110 " + failure.text);
    EXPECT_EQ(appliance.transcript_.events(), expected);
  }
}

TEST(RunUpgrade, FailuresOfThePassItselfEndItWithTheirText) {
  const std::string after_download = "download " + std::string(kUrl) + " <root>/tmp/";
  const std::string after_copies = "run " + shell("cp -rf /tmp/php//etc/php/* /etc/php/");
  const struct {
    std::function<void(Appliance&)> arrange;
    std::string last_event;  // the event after which the pass ends
    std::string text;
  } cases[] = {
      {[](Appliance& a) {
         fs::remove(a.path("tmp"));
         write_file(a.path("tmp"), "a file where /tmp should be");
       },
       "progress 10 {starting}",
       "Cannot create the extraction directory <root>/tmp/php/: open <root>/tmp: Not a directory"},
      {[](Appliance& a) { a.settings_.server = ""; }, "progress 10 {starting}",
       "No download server is configured (RUNLIFT_SERVER or /etc/orvane-tools/runlift.conf, host "
       "or host:port)"},
      {[](Appliance& a) { a.settings_.archive_digest = ""; }, after_download,
       "Cannot verify <root>/tmp/7.40.tar.gz: no expected SHA-256 digest is configured "
       "(RUNLIFT_ARCHIVE_SHA256)"},
      {[](Appliance& a) { a.settings_.archive_digest = std::string(64, 'a'); }, after_download,
       "Archive <root>/tmp/7.40.tar.gz has SHA-256 digest " + std::string(kArchiveDigest) +
           ", expected " + std::string(64, 'a')},
      {[](Appliance& a) { fs::remove(a.path("usr/bin/php7.4")); }, after_copies,
       "/usr/bin/php7.4 not exist"},
      {[](Appliance& a) {
         fs::remove(a.path("usr/bin/php7.4"));
         fs::create_directories(a.path("usr/bin/php7.4"));
       },
       after_copies, "/usr/bin/php7.4 not exist"},
  };
  for (const auto& c : cases) {
    Appliance appliance;
    const std::string text = appliance.with_root(c.text);
    SCOPED_TRACE(text);
    c.arrange(appliance);

    std::optional<SequenceFailure> outcome = appliance.run();
    ASSERT_NE(outcome, std::nullopt);
    EXPECT_EQ(outcome->progress_text, text);
    EXPECT_EQ(outcome->log_text, text);
    Lines expected = up_to(complete_pass(appliance), appliance.with_root(c.last_event));
    expected.push_back("progress 110 " + text);
    EXPECT_EQ(appliance.transcript_.events(), expected);
  }
}

// A failed command ends the pass right after it. A command with a text of its
// own is named by that text, one built from a list entry by the whole shell
// line; the log adds "with code 1" and the failed command's own output (the
// commands before it print "earlier output").
TEST(RunUpgrade, FailedCommandEndsThePassWithItsReport) {
  const struct {
    std::string command;  // inside the shell line
    int occurrence;       // which run of it fails
    OutputList output;
    std::string progress_text;
    std::string logged_output;
  } cases[] = {
      {kArchiveListCommand,
       1,
       {"gzip: stdin: unexpected end of file"},
       "Error tar -xf /tmp/7.40.tar.gz -C /tmp/php/",
       "[gzip: stdin: unexpected end of file]"},
      {kUnpackCommand,
       1,
       {"tar: short read"},
       "Error tar -xf /tmp/7.40.tar.gz -C /tmp/php/",
       "[tar: short read]"},
      {"cp -rf /tmp/php//usr/include/* /usr/include/",
       1,
       {"cp: cannot stat '/tmp/php//usr/include/*': No such file or directory"},
       "Error /bin/bash -c \"cp -rf /tmp/php//usr/include/* /usr/include/\"",
       "[cp: cannot stat '/tmp/php//usr/include/*': No such file or directory]"},
      {"cp -rf /tmp/php//etc/php/* /etc/php/",
       1,
       {""},
       "Error /bin/bash -c \"cp -rf /tmp/php//etc/php/* /etc/php/\"",
       "[]"},
      {"/usr/bin/ln -sf /usr/bin/php7.4 /usr/bin/php",
       1,
       {"ln: denied", "second line"},
       "Error /usr/bin/ln -sf /usr/bin/php7.4 /usr/bin/php",
       "[ln: denied second line]"},
      {"rm -rf /etc/php/7.3 || true",
       1,
       {"bash: rm: not found"},
       "Error /bin/bash -c \"rm -rf /etc/php/7.3 || true\"",
       "[bash: rm: not found]"},
      {"php /usr/share/orvanesuite/exec.pam.php",
       1,
       {"PHP Fatal error"},
       "Error php /usr/share/orvanesuite/exec.pam.php",
       "[PHP Fatal error]"},
      {"php /usr/share/orvanesuite/exec.php.ini.php",
       1,
       {"x"},
       "Error php /usr/share/orvanesuite/exec.php.ini.php",
       "[x]"},
      {"/etc/init.d/orvane-phpfpm restart",
       1,
       {"failed"},
       "Error /etc/init.d/orvane-phpfpm restart",
       "[failed]"},
      {"rm -rf /tmp/php/", 1, {"busy"}, "Error rm -rf /tmp/php/", "[busy]"},
      {"rm -rf /tmp/7.40.tar.gz", 1, {"busy"}, "Error rm -rf /tmp/7.40.tar.gz", "[busy]"},
      {"apt-mark hold php8* || true",
       1,
       {"no bash"},
       "Error /bin/bash -c \"apt-mark hold php8* || true\"",
       "[no bash]"},
      {"apt-mark hold php8.1-common || true",
       2,
       {"no bash"},
       "Error /bin/bash -c \"apt-mark hold php8.1-common || true\"",
       "[no bash]"},
      {"apt-mark unhold apache2 >/dev/null 2>&1",
       1,
       {""},
       "Error /bin/bash -c \"apt-mark unhold apache2 >/dev/null 2>&1\"",
       "[]"},
      {"DEBIAN_FRONTEND=noninteractive apt-get purge -yqq apache2",
       1,
       {"E: Unable to locate package apache2"},
       "Error /bin/bash -c \"DEBIAN_FRONTEND=noninteractive apt-get purge -yqq apache2\"",
       "[E: Unable to locate package apache2]"},
      {"apt-mark hold php7.3-zip >/dev/null 2>&1",
       1,
       {""},
       "Error /bin/bash -c \"apt-mark hold php7.3-zip >/dev/null 2>&1\"",
       "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Appliance appliance;
    fs::create_directories(appliance.path("etc/php/7.3"));
    appliance.runner_.answer(c.command, CommandResult{1, c.output}, c.occurrence);

    std::optional<SequenceFailure> outcome = appliance.run();
    ASSERT_NE(outcome, std::nullopt);
    EXPECT_EQ(outcome->progress_text, c.progress_text);
    EXPECT_EQ(outcome->log_text, c.progress_text + " with code 1 " + c.logged_output);
    Lines expected = up_to(complete_pass(appliance, {"/etc/php/7.3"}), "run " + shell(c.command),
                           c.occurrence);
    expected.push_back("progress 110 " + c.progress_text);
    EXPECT_EQ(appliance.transcript_.events(), expected);
  }
}

// An archive holding a device node, a FIFO or a socket is refused after its
// listing, before anything is unpacked; the record names the member.
TEST(RunUpgrade, AnArchiveWithASpecialMemberIsRefusedBeforeTheUnpacking) {
  Appliance appliance;
  appliance.runner_.answer(
      kArchiveListCommand,
      CommandResult{0,
                    {"drwxr-xr-x 0/0         0 2026-12-17 14:22 ./",
                     "-rwxr-xr-x 0/0         2 2026-12-17 14:22 ./usr/bin/php7.4",
                     "brw-rw---- 0/6       8,0 2026-12-17 14:22 ./usr/share/disk"}});

  std::optional<SequenceFailure> outcome = appliance.run();

  ASSERT_NE(outcome, std::nullopt);
  const std::string text = "Archive /tmp/7.40.tar.gz refused: ./usr/share/disk is a block device";
  EXPECT_EQ(outcome->progress_text, text);
  Lines expected = up_to(complete_pass(appliance), "run " + shell(kArchiveListCommand));
  expected.push_back("progress 110 " + text);
  EXPECT_EQ(appliance.transcript_.events(), expected);
}

}  // namespace
}  // namespace runlift
