#include "common/log_line.h"

namespace common {
namespace {

// The stamp's shape: 'd' stands for a decimal digit, any other character for itself.
constexpr std::string_view kStampShape = "dddd/dd/dd dd:dd:dd ";
static_assert(kStampShape.size() == kLogStampLength);

bool has_stamp_shape(std::string_view line) {
  if (line.size() < kStampShape.size()) return false;
  for (size_t i = 0; i < kStampShape.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (kStampShape[i] == 'd' ? !digit : line[i] != kStampShape[i]) return false;
  }
  return true;
}

// The number written in the `length` digits at `at` (checked to be digits).
int number_at(std::string_view line, size_t at, size_t length) {
  int value = 0;
  for (char c : line.substr(at, length)) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

std::optional<LogLine> parse_log_line(std::string_view line) {
  if (!has_stamp_shape(line)) return std::nullopt;
  LogLine parsed;
  parsed.time.tm_year = number_at(line, 0, 4) - 1900;
  parsed.time.tm_mon = number_at(line, 5, 2) - 1;
  parsed.time.tm_mday = number_at(line, 8, 2);
  parsed.time.tm_hour = number_at(line, 11, 2);
  parsed.time.tm_min = number_at(line, 14, 2);
  parsed.time.tm_sec = number_at(line, 17, 2);
  parsed.message = line.substr(kLogStampLength);
  return parsed;
}

}  // namespace common
