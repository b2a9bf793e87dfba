// Reading a line that the logger wrote (log.h): the stamp
//   2024/03/05 14:07:09 message
// "YYYY/MM/DD HH:MM:SS " in local time, then the message. The reader of
// format_log_line's output, kept beside it so that the two change together.
#pragma once

#include <ctime>
#include <optional>
#include <string_view>

namespace common {

// The length of the stamp, its closing space included.
inline constexpr size_t kLogStampLength = 20;

struct LogLine {
  // The stamp's fields: tm_year, tm_mon, tm_mday, tm_hour, tm_min, tm_sec as
  // std::tm counts them; the others are zero. The stamp names no time zone:
  // timegm() of these fields puts the stamps of one log on one scale.
  std::tm time{};
  // Everything after the stamp, as given (a line feed too, if `line` ends
  // with one).
  std::string_view message;
};

// Splits `line` into its stamp's time and its message. nullopt when `line`
// does not start with a stamp of the logger's form: four, two and two digits
// joined by "/", a space, two digits three times joined by ":", and a space.
// The fields' ranges are not checked. The message points into `line`.
std::optional<LogLine> parse_log_line(std::string_view line);

}  // namespace common
