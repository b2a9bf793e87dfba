/*
 * Tests stop_grace_from on unset, empty, in-range, boundary and malformed values, expecting the
 * default of 10 seconds with a complaint for each refused one.
 */
#include "runlift/stop_grace.h"

#include <gtest/gtest.h>

#include "runlift/constants.h"

namespace runlift {
namespace {

TEST(StopGrace, WholeSecondsWithinTheBoundsElseTheDefault) {
  const struct {
    const char* value;
    long long seconds;
    bool complaint;
  } cases[] = {
      {nullptr, 10, false}, {"", 10, false},     {"1", 1, false},     {"600", 600, false},
      {"45", 45, false},    {"0", 10, true},     {"601", 10, true},   {"-5", 10, true},
      {"1.5", 10, true},    {" 30", 10, true},   {"30s", 10, true},   {"99999999999999999999", 10, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    StopGrace grace = stop_grace_from(c.value);
    EXPECT_EQ(grace.period.count(), c.seconds);
    EXPECT_EQ(!grace.complaint.empty(), c.complaint) << grace.complaint;
  }
  EXPECT_EQ(stop_grace_from("0").complaint,
            "Ignoring RUNLIFT_STOP_GRACE=0: not a whole number of seconds from 1 to 600");
}

}  // namespace
}  // namespace runlift
