#include "common/duration.h"

#include <cstdint>

namespace common {
namespace {

// `value` in units of 10^-digits, written with a decimal point before its
// last `digits` digits; trailing fraction zeros, and a point left with no
// digit after it, are dropped.
std::string fixed_point(std::uint64_t value, int digits) {
  std::string fraction;
  bool significant = false;
  for (int i = 0; i < digits; ++i) {
    char digit = static_cast<char>('0' + value % 10);
    value /= 10;
    significant = significant || digit != '0';
    if (significant) fraction.insert(fraction.begin(), digit);
  }
  std::string text = std::to_string(value);
  if (!fraction.empty()) text += "." + fraction;
  return text;
}

}  // namespace

std::string format_duration(std::chrono::nanoseconds span) {
  std::int64_t count = span.count();
  if (count == 0) return "0s";
  // Unsigned, so that the most negative span has a magnitude too.
  std::uint64_t magnitude =
      count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  std::string sign = count < 0 ? "-" : "";

  constexpr std::uint64_t kMicrosecond = 1000;
  constexpr std::uint64_t kMillisecond = 1000 * kMicrosecond;
  constexpr std::uint64_t kSecond = 1000 * kMillisecond;
  if (magnitude < kMicrosecond) return sign + std::to_string(magnitude) + "ns";
  if (magnitude < kMillisecond) return sign + fixed_point(magnitude, 3) + "\u00b5s";
  if (magnitude < kSecond) return sign + fixed_point(magnitude, 6) + "ms";

  std::string text = fixed_point(magnitude % (60 * kSecond), 9) + "s";
  std::uint64_t minutes = magnitude / (60 * kSecond);
  if (minutes > 0) {
    text = std::to_string(minutes % 60) + "m" + text;
    std::uint64_t hours = minutes / 60;
    if (hours > 0) text = std::to_string(hours) + "h" + text;
  }
  return sign + text;
}

}  // namespace common
