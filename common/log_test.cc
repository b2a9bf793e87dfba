#include "common/log.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace common {
namespace {

TEST(Log, LocalTimeStampAndOneLineFeed) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const std::time_t when = 1709647629;  // 2024-03-05 14:07:09 UTC
  EXPECT_EQ(format_log_line("message", when), "2024/03/05 14:07:09 message\n");
  EXPECT_EQ(format_log_line("ends\n", when), "2024/03/05 14:07:09 ends\n");
  EXPECT_EQ(format_log_line("", when), "2024/03/05 14:07:09 \n");
  ::setenv("TZ", "Asia/Kolkata", 1);
  ::tzset();
  EXPECT_EQ(format_log_line("x", when), "2024/03/05 19:37:09 x\n");
  ::unsetenv("TZ");
  ::tzset();
}

TEST(LogDeathTest, FatalLineEndsWithStatusOne) {
  EXPECT_EXIT(log_fatal("Debian < 10"), testing::ExitedWithCode(1),
              "[0-9/]+ [0-9:]+ Debian < 10\n");
}

}  // namespace
}  // namespace common
