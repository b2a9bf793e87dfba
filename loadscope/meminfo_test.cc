/*
 * Checks the meminfo parser on worked figures, on used memory clamped at zero and on needed values
 * it rejects. It also checks that reading a proc root with a missing or malformed meminfo gives
 * zero sizes and a NaN percentage.
 */
#include "loadscope/meminfo.h"

#include <cmath>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace loadscope {
namespace {

TEST(ParseMeminfo, WorkedFigures) {
  auto stats = parse_meminfo(
      "MemTotal:        8052000 kB\n"
      "MemFree:         1000000 kB\n"
      "MemAvailable:    3000000 kB\n"
      "Buffers:          100000 kB\n"
      "Cached:          2000000 kB\n"
      "SwapCached:            0 kB\n"
      "SReclaimable:     200000 kB\n"
      "Weird: line: ignored\n"
      "HugePages_Total:       0\n");
  ASSERT_TRUE(stats.has_value());
  // Totals come out in bytes: 8052000 kB times 1024.
  EXPECT_EQ(stats->total, 8245248000u);
  // The figure matches total less MemFree, Buffers, Cached and SReclaimable: 8052000 − 1000000 −
  // 100000 − 2000000 − 200000 = 4752000 kB, times 1024.
  EXPECT_EQ(stats->used, 4866048000u);
  // 4752000 / 8052000 × 100 ≈ 59.016.
  EXPECT_NEAR(stats->used_percent, 59.016, 0.001);
}

TEST(ParseMeminfo, PartsLargerThanTotalGiveZeroUsed) {
  auto stats = parse_meminfo("MemTotal: 100 kB\nMemFree: 80 kB\nCached: 30 kB\n");
  ASSERT_TRUE(stats.has_value());
  // 100 − 80 − 30 would go below zero, so used stops at zero instead of wrapping.
  EXPECT_EQ(stats->used, 0u);
  EXPECT_EQ(stats->used_percent, 0);
}

TEST(ParseMeminfo, ANeededValueThatIsNoNumberFails) {
  EXPECT_FALSE(parse_meminfo("MemTotal: lots kB\n").has_value());
  EXPECT_FALSE(parse_meminfo("MemTotal: -5 kB\n").has_value());
  EXPECT_FALSE(parse_meminfo("MemTotal: 18446744073709551615 kB\n").has_value());  // past 64 bits in bytes
  // An unneeded line may hold anything; only the needed values must parse.
  EXPECT_TRUE(parse_meminfo("Other: lots\nMemTotal: 1 kB\n").has_value());
}

TEST(ReadMemory, UnreadableOrBrokenFileGivesZerosAndNaN) {
  test_support::TempDir proc;
  MemoryStats missing = read_memory(proc.path());
  EXPECT_EQ(missing.total, 0u);
  EXPECT_EQ(missing.used, 0u);
  EXPECT_TRUE(std::isnan(missing.used_percent));
  // A needed value that is no number turns the whole result into zeros, even though MemTotal
  // itself is readable.
  test_support::write_file(proc / "meminfo", "MemTotal: 1000 kB\nMemFree: \x01\x02 kB\n");
  MemoryStats broken = read_memory(proc.path());
  EXPECT_EQ(broken.total, 0u);
  EXPECT_TRUE(std::isnan(broken.used_percent));
}

}  // namespace
}  // namespace loadscope
