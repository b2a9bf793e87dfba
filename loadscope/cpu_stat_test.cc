#include "loadscope/cpu_stat.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace loadscope {
namespace {

TEST(ParseCpuLines, TakesThePerCpuLinesAfterTheFirst) {
  std::vector<CpuTimes> cpus = parse_cpu_lines(
      "cpu  9 9 9 9 9 9 9 9 9 9\n"
      "cpu0 100 200 300 400 500 600 700 800 900 1000\n"
      "cpu1  1 2 3 4 5 6 7\n"           // no steal, guest, guest_nice
      "cpu2 1 2 x 4 5 6 7 8\n"          // a counter that is no number: left out
      "cpu3 1 2 3\n"                    // too few counters: left out
      "cpu4 1.5 0 0 0 0 0 0 0\n"
      "cpu6 nan nan nan nan nan nan nan\n"  // words for numbers: left out
      "cpu7 1 inf 1 1 1 1 1\n"
      "cpu8 1 1 1 1 1 1 -infinity\n"
      "intr 1 2 3\n"
      "cpu5 1 1 1 1 1 1 1 1\n");        // after the first non-cpu line: ignored
  ASSERT_EQ(cpus.size(), 3u);
  EXPECT_EQ(cpus[0].name, "cpu0");
  EXPECT_DOUBLE_EQ(cpus[0].user, 1.0);
  EXPECT_DOUBLE_EQ(cpus[0].guest_nice, 10.0);
  // busy leaves guest and guest_nice out; iowait counts as busy.
  EXPECT_DOUBLE_EQ(cpus[0].busy(), 1 + 3 + 2 + 5 + 6 + 7 + 8);
  EXPECT_DOUBLE_EQ(cpus[0].all(), 4 + cpus[0].busy());
  EXPECT_EQ(cpus[1].name, "cpu1");
  EXPECT_DOUBLE_EQ(cpus[1].steal, 0);
  EXPECT_DOUBLE_EQ(cpus[2].user, 0.015);

  EXPECT_TRUE(parse_cpu_lines("").empty());
  EXPECT_TRUE(parse_cpu_lines("cpu 1 2 3 4 5 6 7\n").empty());
  EXPECT_TRUE(parse_cpu_lines("cpu 1\nintr 1\ncpu0 1 2 3 4 5 6 7\n").empty());
}

CpuTimes cpu(double user, double idle) {
  CpuTimes times;
  times.user = user;
  times.idle = idle;
  return times;
}

TEST(BusyPercentages, PairsByPositionWithTheZeroAndHundredRules) {
  std::vector<CpuTimes> first = {cpu(1, 1), cpu(1, 1), cpu(5, 5), cpu(1, 5), cpu(1, 1)};
  std::vector<CpuTimes> second = {cpu(2, 2), cpu(1, 9), cpu(5, 1), cpu(2, 3), cpu(4, 1)};
  auto percentages = busy_percentages(first, second);
  ASSERT_TRUE(percentages.has_value());
  // 50; busy still: 0; busy still while idle went back: 0; all went back: 100;
  // busy up 3 while all up 3: 100.
  EXPECT_EQ(*percentages, (std::vector<double>{50, 0, 0, 100, 100}));
  EXPECT_FALSE(busy_percentages({cpu(1, 1)}, {}).has_value());
  EXPECT_EQ(busy_percentages({}, {}), std::vector<double>{});
}

TEST(MeasureCpuPercentages, ReadsTwiceAroundTheWait) {
  test_support::TempDir proc;
  test_support::write_file(proc / "stat", "cpu 0 0 0 0 0 0 0\ncpu0 100 0 0 100 0 0 0\n");
  std::chrono::nanoseconds waited{};
  CpuReading none;
  auto percentages = measure_cpu_percentages(
      proc.path(), std::chrono::seconds(1),
      [&](auto window) {
        waited = window;
        test_support::write_file(proc / "stat", "cpu 0 0 0 0 0 0 0\ncpu0 103 0 0 101 0 0 0\n");
      },
      &none);
  EXPECT_EQ(waited, std::chrono::seconds(1));
  ASSERT_TRUE(percentages.has_value());
  EXPECT_EQ(*percentages, std::vector<double>{75});
}

TEST(MeasureCpuPercentages, SinceTheLastReadingWithoutAWait) {
  test_support::TempDir proc;
  test_support::write_file(proc / "stat", "cpu 0 0 0 0 0 0 0\ncpu0 100 0 0 100 0 0 0\n");
  int waits = 0;
  auto wait = [&](auto) {
    ++waits;
    test_support::write_file(proc / "stat", "cpu 0 0 0 0 0 0 0\ncpu0 103 0 0 101 0 0 0\n");
  };
  CpuReading since;
  // No reading yet: over the window, which leaves the second reading.
  EXPECT_EQ(measure_cpu_percentages(proc.path(), std::chrono::seconds(1), wait, &since),
            std::vector<double>{75});
  EXPECT_EQ(waits, 1);
  ASSERT_TRUE(since.taken);
  ASSERT_EQ(since.cpus.size(), 1u);
  EXPECT_DOUBLE_EQ(since.cpus[0].user, 1.03);

  // From then on since that reading, however long ago, with no wait.
  test_support::write_file(proc / "stat", "cpu 0 0 0 0 0 0 0\ncpu0 104 0 0 104 0 0 0\n");
  EXPECT_EQ(measure_cpu_percentages(proc.path(), std::chrono::seconds(1), wait, &since),
            std::vector<double>{25});
  test_support::write_file(proc / "stat", "cpu 0 0 0 0 0 0 0\ncpu0 110 0 0 106 0 0 0\n");
  EXPECT_EQ(measure_cpu_percentages(proc.path(), std::chrono::seconds(1), wait, &since),
            std::vector<double>{75});
  EXPECT_EQ(waits, 1);

  // A CPU that came fails this measurement alone: the next one measures
  // from the reading that holds it.
  test_support::write_file(proc / "stat",
                           "cpu 0 0 0 0 0 0 0\ncpu0 110 0 0 110 0 0 0\ncpu1 0 0 0 0 0 0 0\n");
  EXPECT_FALSE(
      measure_cpu_percentages(proc.path(), std::chrono::seconds(1), wait, &since).has_value());
  test_support::write_file(proc / "stat",
                           "cpu 0 0 0 0 0 0 0\ncpu0 110 0 0 120 0 0 0\ncpu1 5 0 0 5 0 0 0\n");
  EXPECT_EQ(measure_cpu_percentages(proc.path(), std::chrono::seconds(1), wait, &since),
            (std::vector<double>{0, 50}));
  EXPECT_EQ(waits, 1);
}

}  // namespace
}  // namespace loadscope
