#include "runlift/settings.h"

#include <gtest/gtest.h>

namespace runlift {
namespace {

TEST(ResolveSettings, TheEnvironmentWinsUnlessUnsetOrEmpty) {
  const Settings defaults{"built.in:8080", "ab"};
  Settings from_environment = resolve_settings("mirror.lan", "CD", defaults);
  EXPECT_EQ(from_environment.server, "mirror.lan");
  EXPECT_EQ(from_environment.archive_digest, "CD");

  Settings unset = resolve_settings(nullptr, nullptr, defaults);
  EXPECT_EQ(unset.server, "built.in:8080");
  EXPECT_EQ(unset.archive_digest, "ab");

  Settings empty = resolve_settings("", "", defaults);
  EXPECT_EQ(empty.server, "built.in:8080");
  EXPECT_EQ(empty.archive_digest, "ab");

  Settings mixed = resolve_settings(nullptr, "ef", Settings{});
  EXPECT_EQ(mixed.server, "");
  EXPECT_EQ(mixed.archive_digest, "ef");
}

TEST(ReadSettings, ReadsTheEnvironment) {
  ::setenv("RUNLIFT_SERVER", "127.0.0.1:8000", 1);
  ::setenv("RUNLIFT_ARCHIVE_SHA256", "00ff", 1);
  Settings settings = read_settings();
  ::unsetenv("RUNLIFT_SERVER");
  ::unsetenv("RUNLIFT_ARCHIVE_SHA256");
  EXPECT_EQ(settings.server, "127.0.0.1:8000");
  EXPECT_EQ(settings.archive_digest, "00ff");
}

TEST(ArchiveUrl, HttpServerAndTheFixedPath) {
  EXPECT_EQ(archive_url("updates.example.com"),
            "http://updates.example.com/download/Debian10-php/7.40.tar.gz");
  EXPECT_EQ(archive_url("[::1]:8080"), "http://[::1]:8080/download/Debian10-php/7.40.tar.gz");
}

TEST(CheckServer, HostOrHostAndPortOnly) {
  for (std::string_view good :
       {"updates.example.com", "10.0.0.5:8080", "[fe80::1]:80", "localhost", "bücher.de"}) {
    EXPECT_EQ(check_server(good), "") << good;
  }
  EXPECT_NE(check_server("").find("RUNLIFT_SERVER"), std::string::npos);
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
