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
  const std::string inputs[] = {
      "",                                                  // nothing on the pipe
      std::string("pid_file=/a.pid\0", 16),                // no umask
      std::string("umask=27\0", 9),                        // no pid file
      std::string("pid_file=relative.pid\0umask=27\0", 31),  // not absolute
      std::string("pid_file=/a.pid\0umask=9\0", 24),       // not octal
      std::string("pid_file=/a.pid\0umask=27", 24),        // cut short
  };
  for (const std::string& input : inputs) EXPECT_FALSE(decode_daemon_settings(input).has_value()) << input;
}

TEST(DaemonSettings, MarkerReplacesAnyEarlierValue) {
  std::vector<std::string> environment = {"PATH=/bin", "LOADSCOPE_BACKGROUND=0", "LOADSCOPE_BACKGROUNDX=1"};
  EXPECT_EQ(environment_with_marker(environment, "LOADSCOPE_BACKGROUND", "1"),
            (std::vector<std::string>{"PATH=/bin", "LOADSCOPE_BACKGROUNDX=1", "LOADSCOPE_BACKGROUND=1"}));
}

}  // namespace
}  // namespace loadscope
