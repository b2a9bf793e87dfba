/*
 * Checks the stamp in two time zones and the single trailing line feed. Then, in child processes,
 * it checks log_fatal's exit status and the copy written to a second file.
 */
#include "common/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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
  // Kolkata is 5:30 ahead of UTC, so 14:07:09 becomes 19:37:09.
  EXPECT_EQ(format_log_line("x", when), "2024/03/05 19:37:09 x\n");
  ::unsetenv("TZ");
  ::tzset();
}

TEST(LogDeathTest, FatalLineEndsWithStatusOne) {
  EXPECT_EXIT(log_fatal("Debian < 10"), testing::ExitedWithCode(1),
              "[0-9/]+ [0-9:]+ Debian < 10\n");
}

// Every line, the fatal one included, also lands in the copy, whole.
TEST(LogDeathTest, LinesAreCopiedToTheFileGiven) {
  char path[] = "/tmp/log-copy.XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // The block runs in a child, so copy_log_lines_to affects only that child. The file is read back
  // here after the child exits.
  EXPECT_EXIT(
      {
        copy_log_lines_to(::open(path, O_WRONLY | O_APPEND));
        log_line("first");
        log_fatal("second");
      },
      testing::ExitedWithCode(1), "");
  char content[256] = {};
  int copy = ::open(path, O_RDONLY);
  ssize_t got = ::read(copy, content, sizeof content - 1);
  ::close(copy);
  ::unlink(path);
  std::string text(content, got > 0 ? static_cast<size_t>(got) : 0);
  EXPECT_NE(text.find(" first\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(" second\n")) << text;
  // In " first\n" the line feed is 6 characters after the space, so the file's first line feed
  // must end the first line.
  EXPECT_EQ(text.find('\n'), text.find(" first\n") + 6) << "one line each";
}

}  // namespace
}  // namespace common
