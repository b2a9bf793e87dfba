#include "loadscope/daemon_settings.h"

#include <gtest/gtest.h>

namespace loadscope {
namespace {

TEST(DaemonSettings, RoundTripOverThePipe) {
  DaemonSettings settings = default_daemon_settings();
  settings.pid_file = "/var/run/with space\nand line feed.pid";
  std::optional<DaemonSettings> decoded = decode_daemon_settings(encode_daemon_settings(settings));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->pid_file, settings.pid_file);
  EXPECT_EQ(decoded->umask, 027u);
}

TEST(DaemonSettings, MissingOrMalformedSettingsAreRefused) {
  using namespace std::string_literals;
  const std::string inputs[] = {
      "",                                          // nothing on the pipe
      "pid_file=/a.pid\0\0"s,                      // no umask
      "umask=27\0\0"s,                             // no pid file
      "pid_file=relative.pid\0umask=27\0\0"s,       // not absolute
      "pid_file=/a.pid\0umask=9\0\0"s,              // not octal
      "pid_file=/a.pid\0umask=27"s,                // cut short inside a field
      "pid_file=/a.pid\0umask=27\0"s,              // cut short before the end
      "\0pid_file=/a.pid\0umask=27\0\0"s,          // fields after the end do not count
  };
  for (const std::string& input : inputs) EXPECT_FALSE(decode_daemon_settings(input).has_value()) << input;
}

TEST(DaemonSettings, TheEndIsKnownBeforeThePipeCloses) {
  using namespace std::string_literals;
  std::string whole = encode_daemon_settings(default_daemon_settings());
  EXPECT_TRUE(holds_whole_settings(whole));
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    EXPECT_FALSE(holds_whole_settings(whole.substr(0, cut))) << cut;
  }
  // A reader that took more than the settings still finds them.
  std::optional<DaemonSettings> decoded = decode_daemon_settings(whole + "more\0"s);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->pid_file, "/var/run/loadscope.pid");
}

TEST(DaemonSettings, MarkerReplacesAnyEarlierValue) {
  std::vector<std::string> environment = {"PATH=/bin", "LOADSCOPE_BACKGROUND=0", "LOADSCOPE_BACKGROUNDX=1"};
  EXPECT_EQ(environment_with_marker(environment, "LOADSCOPE_BACKGROUND", "1"),
            (std::vector<std::string>{"PATH=/bin", "LOADSCOPE_BACKGROUNDX=1", "LOADSCOPE_BACKGROUND=1"}));
}

}  // namespace
}  // namespace loadscope
