/*
 * Checks format_duration against a table of spans from nanoseconds to hours, negative spans, and
 * both ends of the 64-bit nanosecond range.
 */
#include "common/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace common {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(FormatDuration, UnitsFractionsAndExtremes) {
  // A whole unit shows no fraction ("1µs" for 1000ns), inner and final zero units stay ("2m0s"),
  // and the most negative span, one nanosecond longer than the largest, formats without overflow.
  const struct {
    nanoseconds span;
    const char* text;
  } cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(1000), "1\u00b5s"},
      {nanoseconds(1100), "1.1\u00b5s"},
      {microseconds(2200), "2.2ms"},
      {microseconds(850250), "850.25ms"},
      {nanoseconds(999999999), "999.999999ms"},
      {seconds(1), "1s"},
      {milliseconds(4200), "4.2s"},
      {nanoseconds(4000000001), "4.000000001s"},
      {minutes(2) + nanoseconds(3456789000), "2m3.456789s"},
      {minutes(2), "2m0s"},
      {hours(1) + seconds(5), "1h0m5s"},
      {hours(1) + minutes(1), "1h1m0s"},
      {hours(100), "100h0m0s"},
      {milliseconds(-1500), "-1.5s"},
      {nanoseconds(-7), "-7ns"},
      {nanoseconds(std::numeric_limits<std::int64_t>::max()), "2562047h47m16.854775807s"},
      {nanoseconds(std::numeric_limits<std::int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_duration(c.span), c.text) << c.span.count() << "ns";
  }
}

}  // namespace
}  // namespace common
