/*
 * Checks that parse_log_line accepts only lines opening with the exact stamp shape, reads the
 * stamp's fields, and gives back what format_log_line wrote.
 */
#include "common/log_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/log.h"

namespace common {
namespace {

struct StampCase {
  const char* line;
  bool stamped;
  const char* message;  // when stamped
};

TEST(LogLine, SplitsTheStampFromTheMessage) {
  const StampCase cases[] = {
      {"2024/03/05 14:07:09 Running...", true, "Running..."},
      {"2024/03/05 14:07:09 ends with a line feed\n", true, "ends with a line feed\n"},
      {"2024/03/05 14:07:09 ", true, ""},
      {"2024/03/05 14:07:09  two spaces", true, " two spaces"},
      {"2024/03/05 14:07:09", false, ""},         // no space after the stamp
      {"2024-03-05 14:07:09 dashes", false, ""},  // another date form
      {"2024/03/05 14:07:9  short", false, ""},   // a field with one digit
      {"2024/03/05T14:07:09 T", false, ""},
      {" 2024/03/05 14:07:09 indented", false, ""},
      {"Unable to run: no stamp", false, ""},
      {"", false, ""},
  };
  // Each rejected case breaks the shape once: no closing space, dashes, a one-digit field, a T
  // between date and time, a leading space, no stamp, or an empty line.
  for (const StampCase& c : cases) {
    std::optional<LogLine> parsed = parse_log_line(c.line);
    ASSERT_EQ(parsed.has_value(), c.stamped) << c.line;
    if (parsed) {
      EXPECT_EQ(parsed->message, c.message) << c.line;
    }
  }
}

TEST(LogLine, ReadsTheTimeOfTheStamp) {
  std::optional<LogLine> parsed = parse_log_line("2024/03/05 14:07:09 x");
  ASSERT_TRUE(parsed.has_value());
  // tm_year counts from 1900 and tm_mon from 0, so 2024 gives 124 and March gives 2.
  EXPECT_EQ(parsed->time.tm_year, 124);
  EXPECT_EQ(parsed->time.tm_mon, 2);
  EXPECT_EQ(parsed->time.tm_mday, 5);
  EXPECT_EQ(parsed->time.tm_hour, 14);
  EXPECT_EQ(parsed->time.tm_min, 7);
  EXPECT_EQ(parsed->time.tm_sec, 9);
  std::tm fields = parsed->time;
  EXPECT_EQ(::timegm(&fields), 1709647629);
}

// What the logger writes, the reader gives back: the message and the time.
TEST(LogLine, ReadsWhatTheLoggerWrites) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // With TZ set to UTC the local stamp equals UTC, so timegm of the parsed fields must return each
  // time logged, 0 included.
  for (std::time_t when : {std::time_t{0}, std::time_t{1709647629}, std::time_t{4102444799}}) {
    std::string line = format_log_line("CPU: 12.5%", when);
    std::optional<LogLine> parsed = parse_log_line(line);
    ASSERT_TRUE(parsed.has_value()) << line;
    // The line feed the logger adds stays in the parsed message.
    EXPECT_EQ(parsed->message, "CPU: 12.5%\n");
    std::tm fields = parsed->time;
    EXPECT_EQ(::timegm(&fields), when) << line;
  }
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace common
