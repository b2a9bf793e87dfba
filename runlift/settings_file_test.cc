/*
 * Tests for runlift's settings file: parse_settings_file on literal texts, and read_settings_file
 * on real files in a temporary directory whose owner, mode or kind each case changes. The parsing
 * tests run as any user. The fixture tests skip unless the effective user is root, since only root
 * can give a file to uid 1000. Every refusal is checked both by its problem text, which names the
 * path and the reason, and by an empty server, so a refused file is shown to give no settings at
 * all.
 */
#include "runlift/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace runlift {
namespace {

using test_support::TempDir;
using test_support::write_file;

// Sixty-four hex digits, the length a digest has; the tests only compare it back.
const std::string kDigest(64, 'a');

TEST(ParseSettingsFile, NamesValuesAndComments) {
  // One text covers each rule at once: a comment line, a blank line, blanks around name and value,
  // and a repeated name whose later line wins. It also has a CRLF ending whose carriage return
  // must not reach the value, and an indented "#" line that stays a comment though it holds a
  // valid assignment.
  SettingsFile read = parse_settings_file(
      "# runlift's settings\n\n  RUNLIFT_SERVER = "
      "first.example\nRUNLIFT_SERVER=updates.example:8080\r\n"
      "\t# RUNLIFT_ARCHIVE_SHA256=ignored\nRUNLIFT_ARCHIVE_SHA256=" +
          kDigest,
      "f");
  EXPECT_EQ(read.problem, "");
  EXPECT_EQ(read.server, "updates.example:8080");
  EXPECT_EQ(read.archive_digest, kDigest);

  // An empty or all-blank value sets nothing and is no problem, so both fields stay empty.
  SettingsFile empty_values =
      parse_settings_file("RUNLIFT_SERVER=\nRUNLIFT_ARCHIVE_SHA256=  \n", "f");
  EXPECT_EQ(empty_values.problem, "");
  EXPECT_EQ(empty_values.server, "");
  EXPECT_EQ(empty_values.archive_digest, "");
}

TEST(ParseSettingsFile, AnyOtherLineMakesTheFileUnusable) {
  // Each text has one wrong line: a longer name, a lower-case name, a name without "=", a shell
  // "export" prefix, or "=" with no name after a good line; the last shows that a good line read
  // before is dropped too.
  for (const char* content : {"RUNLIFT_SERVERS=x\n", "server=x\n", "RUNLIFT_SERVER\n",
                              "export RUNLIFT_SERVER=x\n", "RUNLIFT_SERVER=a\n=b\n"}) {
    SettingsFile read = parse_settings_file(content, "/etc/x.conf");
    EXPECT_NE(read.problem.find("/etc/x.conf is not used: line "), std::string::npos)
        << content << ": " << read.problem;
    EXPECT_EQ(read.server, "") << content;
  }
  // The problem gives the number of the offending line, counted from 1 with comment lines
  // included: here the third.
  EXPECT_NE(parse_settings_file("# a\nRUNLIFT_SERVER=a\nnonsense\n", "f").problem.find("line 3 "),
            std::string::npos);
}

class SettingsFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // Elsewhere the fixture tests are reported as skipped rather than failed.
    if (::geteuid() != 0) GTEST_SKIP() << "owners other than root need root to be made";
    // Run as root, the new directory and file are root's, and these modes leave only root able to
    // write them, so each test starts from a usable file and changes one thing.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    write_file(path(), "RUNLIFT_SERVER=mirror.lan\nRUNLIFT_ARCHIVE_SHA256=" + kDigest + "\n");
    ASSERT_EQ(::chmod(path().c_str(), 0644), 0);
  }
  std::string path() const { return dir_ / "runlift.conf"; }
  SettingsFile read() const { return read_settings_file(dir_.path(), "runlift.conf"); }

  TempDir dir_;
};

TEST_F(SettingsFileTest, RootsFileIsRead) {
  SettingsFile read = this->read();
  EXPECT_EQ(read.problem, "");
  EXPECT_EQ(read.server, "mirror.lan");
  EXPECT_EQ(read.archive_digest, kDigest);
  // Readable by root alone, too.
  ASSERT_EQ(::chmod(path().c_str(), 0600), 0);
  EXPECT_EQ(this->read().server, "mirror.lan");
}

TEST_F(SettingsFileTest, MissingFileOrDirectorySetsNothing) {
  // A missing file, and below a missing directory, is no problem and sets nothing, unlike the
  // refusals further on.
  ASSERT_EQ(::unlink(path().c_str()), 0);
  SettingsFile read = this->read();
  EXPECT_EQ(read.problem, "");
  EXPECT_EQ(read.server, "");
  SettingsFile no_directory = read_settings_file(dir_ / "absent", "runlift.conf");
  EXPECT_EQ(no_directory.problem, "");
  EXPECT_EQ(no_directory.server, "");
}

// What another user could have written, or could replace, is never used.
TEST_F(SettingsFileTest, WhatOthersCouldWriteIsRefused) {
  // Each case turns the usable setup into one that others could write or that is no plain file,
  // and gives text the problem must contain.
  struct Case {
    const char* name;
    void (*make)(const std::string& dir, const std::string& file);
    const char* reason;
  };
  const Case cases[] = {
      {"file of another owner",
       [](const std::string&, const std::string& file) {
         // The expected reason carries the owner's number, 1000.
         ASSERT_EQ(::chown(file.c_str(), 1000, 0), 0);
       },
       "it is owned by uid 1000, not by root"},
      {"file writable by its group",
       [](const std::string&, const std::string& file) {
         ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
       },
       "it is writable by others than root"},
      {"file writable by anyone",
       [](const std::string&, const std::string& file) {
         ASSERT_EQ(::chmod(file.c_str(), 0646), 0);
       },
       "it is writable by others than root"},
      {"directory of another owner",
       [](const std::string& dir, const std::string&) {
         ASSERT_EQ(::chown(dir.c_str(), 1000, 0), 0);
       },
       "its directory is owned by uid 1000, not by root"},
      {"directory writable by anyone",
       [](const std::string& dir, const std::string&) {
         // The sticky bit of 01777 does not help: others' write permission on the directory is
         // enough for a refusal.
         ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
       },
       "its directory is writable by others than root"},
      {"symbolic link to root's file",
       [](const std::string& dir, const std::string& file) {
         // The link's target is an acceptable root file of its own, so only the refusal to follow
         // a link can explain the problem.
         write_file(dir + "/real.conf", "RUNLIFT_SERVER=elsewhere\n");
         ASSERT_EQ(::unlink(file.c_str()), 0);
         ASSERT_EQ(::symlink("real.conf", file.c_str()), 0);
       },
       "symbolic link"},
      {"FIFO",
       [](const std::string&, const std::string& file) {
         ASSERT_EQ(::unlink(file.c_str()), 0);
         // Root makes the FIFO with 0600, so it passes the owner and mode checks and the refusal
         // must come from its kind.
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       },
       "not a regular file"},
      {"too large",
       [](const std::string&, const std::string& file) {
         // The 17 bytes of the line plus kMaxSettingsFileBytes of '#' make 65553 bytes, above the
         // 65536 limit that the reason quotes.
         write_file(file, "RUNLIFT_SERVER=x\n" + std::string(kMaxSettingsFileBytes, '#'));
       },
       "it is larger than 65536 bytes"},
  };
  for (const Case& c : cases) {
    // A fresh directory per case, so one case's chown or chmod cannot carry into the next.
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    std::string file = dir / "runlift.conf";
    write_file(file, "RUNLIFT_SERVER=mirror.lan\n");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    c.make(dir.path(), file);
    SettingsFile read = read_settings_file(dir.path(), "runlift.conf");
    // The problem must hold the file's full path, so the message says which file was passed over.
    EXPECT_NE(read.problem.find(file + " is not used: "), std::string::npos)
        << c.name << ": " << read.problem;
    EXPECT_NE(read.problem.find(c.reason), std::string::npos) << c.name << ": " << read.problem;
    EXPECT_EQ(read.server, "") << c.name;
  }
}

}  // namespace
}  // namespace runlift
