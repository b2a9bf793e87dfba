/*
 * Tests how runlift picks its download server and archive digest. resolve_settings puts an
 * environment value before the settings file's, check_server accepts only a host or host:port, and
 * archive_url builds the download address from the server. An unusable settings file is expected
 * to surface through check_server only when some setting would have to come from it.
 */
#include "runlift/settings.h"

#include <gtest/gtest.h>

#include <utility>

namespace runlift {
namespace {

TEST(ResolveSettings, TheEnvironmentWinsUnlessUnsetOrEmpty) {
  const SettingsFile file{"from.file:8080", "ab", ""};
  Settings from_environment = resolve_settings("mirror.lan", "CD", file);
  EXPECT_EQ(from_environment.server, "mirror.lan");
  EXPECT_EQ(from_environment.archive_digest, "CD");

  // A null pointer is an unset variable, so each setting falls back to the file's.
  Settings unset = resolve_settings(nullptr, nullptr, file);
  EXPECT_EQ(unset.server, "from.file:8080");
  EXPECT_EQ(unset.archive_digest, "ab");

  // An empty variable counts as unset too.
  Settings empty = resolve_settings("", "", file);
  EXPECT_EQ(empty.server, "from.file:8080");
  EXPECT_EQ(empty.archive_digest, "ab");

  // With neither source setting the server it stays empty, while the environment's digest is kept.
  Settings mixed = resolve_settings(nullptr, "ef", SettingsFile{});
  EXPECT_EQ(mixed.server, "");
  EXPECT_EQ(mixed.archive_digest, "ef");
}

// A settings file that cannot be used fails the run unless the environment
// gives both settings, which then need nothing of it.
TEST(ResolveSettings, AnUnusableFileMattersOnlyWhenASettingWouldComeFromIt) {
  const SettingsFile unusable{
      "", "", "The settings file /x is not used: it is writable by others than root"};
  // Every mix in which at least one setting is missing from the environment, an empty digest
  // counting as missing; check_server must then return the file's problem unchanged.
  for (auto [server, digest] : {std::pair<const char*, const char*>{nullptr, nullptr},
                                {"mirror.lan", nullptr},
                                {nullptr, "ab"},
                                {"mirror.lan", ""}}) {
    Settings settings = resolve_settings(server, digest, unusable);
    EXPECT_EQ(check_server(settings), unusable.problem);
  }
  // With both settings from the environment, the file's problem is dropped.
  Settings both = resolve_settings("mirror.lan", "ab", unusable);
  EXPECT_EQ(both.problem, "");
  EXPECT_EQ(check_server(both), "");
}

TEST(ReadSettings, ReadsTheEnvironment) {
  ::setenv("RUNLIFT_SERVER", "127.0.0.1:8000", 1);
  ::setenv("RUNLIFT_ARCHIVE_SHA256", "00ff", 1);
  // The variables are removed before anything is checked, so a failed expectation cannot leave
  // them set for later tests.
  Settings settings = read_settings();
  ::unsetenv("RUNLIFT_SERVER");
  ::unsetenv("RUNLIFT_ARCHIVE_SHA256");
  EXPECT_EQ(settings.server, "127.0.0.1:8000");
  EXPECT_EQ(settings.archive_digest, "00ff");
  EXPECT_EQ(settings.problem, "");
}

TEST(ArchiveUrl, HttpServerAndTheFixedPath) {
  EXPECT_EQ(archive_url("updates.example.com"),
            "http://updates.example.com/download/Debian10-php/7.40.tar.gz");
  // A bracketed IPv6 address with a port goes into the address unchanged.
  EXPECT_EQ(archive_url("[::1]:8080"), "http://[::1]:8080/download/Debian10-php/7.40.tar.gz");
}

TEST(CheckServer, HostOrHostAndPortOnly) {
  // Non-ASCII letters, as in bücher.de, are accepted.
  for (std::string_view good :
       {"updates.example.com", "10.0.0.5:8080", "[fe80::1]:80", "localhost", "bücher.de"}) {
    EXPECT_EQ(check_server(good), "") << good;
  }
  EXPECT_EQ(check_server(""),
            "No download server is configured (RUNLIFT_SERVER or /etc/orvane-tools/runlift.conf, "
            "host or host:port)");
  // Each bad value holds something beyond host and port: a path, fragment, query, user part,
  // blank, control or stray byte, backslash or scheme. The error must name RUNLIFT_SERVER and hold
  // no CR or LF, even for the values that contain them.
  for (std::string_view bad :
       {"host/path", "evil.com#", "evil.com?x", "user@host", "host name", "host\t", "host\u00a0",
        "host\\x", "host\r", "ho\x7fst", "host\xff", "http://host"}) {
    std::string error = check_server(bad);
    EXPECT_NE(error.find("RUNLIFT_SERVER"), std::string::npos) << bad;
    EXPECT_EQ(error.find_first_of("\r\n"), std::string::npos) << "one line: " << error;
  }
}

}  // namespace
}  // namespace runlift
