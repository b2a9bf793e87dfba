#include "loadscope/format_size.h"

#include <gtest/gtest.h>

namespace loadscope {
namespace {

TEST(FormatSize, SizeTable) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {9, "9 B"},
      {10, "10 B"},
      {999, "999 B"},
      {1000, "1.0 kB"},
      {1049, "1.0 kB"},
      {1050, "1.1 kB"},
      {9949, "9.9 kB"},
      {9999, "10 kB"},
      {10500, "10 kB"},
      {11500, "12 kB"},
      {999999, "1000 kB"},
      {1000000, "1.0 MB"},
      {123456789, "124 MB"},
      {2147483648, "2.1 GB"},
      {18446744073709551615ull, "18 EB"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

TEST(FormatSize, ExactPowersOfAThousandShowTheLargerUnit) {
  const char* units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  std::uint64_t power = 1;
  for (const char* unit : units) {
    power *= 1000;
    EXPECT_EQ(format_size(power), std::string("1.0 ") + unit);
  }
  // One byte less stays in the smaller unit with four digits.
  EXPECT_EQ(format_size(999999999), "1000 MB");
  EXPECT_EQ(format_size(999999999999), "1000 GB");
}

}  // namespace
}  // namespace loadscope
