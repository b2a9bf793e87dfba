/*
 * Tests the sampler on a fake proc root and data directory. The wait given to ParseSystem rewrites
 * proc/stat instead of sleeping, so each sample sees a chosen second counter reading. The
 * fixture's histories last across the samples of a test, so the history maps grow key by key.
 * Memory figures follow from SetUp's meminfo: 8052000 kB total is 8245248000 bytes, and total less
 * free, buffers, cached and SReclaimable is 4752000 kB, or 4866048000 bytes and 59.02 percent.
 */
#include "loadscope/sampler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace loadscope {
namespace {

using test_support::capture_output;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

TEST(CpuText, RoundsTwiceAsDocumented) {
  struct Case {
    double average;
    const char* text;
  };
  // 99.949 rounds to 99.95 and then shows as "100.0"; 12.349 rounds to 12.35 and shows as "12.3";
  // 0.04 stays 0.04 and shows as "0.0".
  const Case cases[] = {{0, "0.0"},       {100, "100.0"}, {0.049, "0.1"},   {99.949, "100.0"},
                        {12.349, "12.3"}, {25, "25.0"},   {33.333, "33.3"}, {0.04, "0.0"}};
  for (const Case& c : cases) EXPECT_EQ(cpu_text(c.average), c.text) << c.average;
}

// A proc root and a data directory in a temporary tree, with a wait that
// moves the CPU counters on instead of sleeping.
class SamplerTest : public testing::Test {
 protected:
  void SetUp() override {
    write_file(root / "proc/meminfo",
               "MemTotal: 8052000 kB\nMemFree: 1000000 kB\nBuffers: 100000 kB\n"
               "Cached: 2000000 kB\nSReclaimable: 200000 kB\n");
    write_file(root / "proc/stat",
               "cpu 0 0 0 0 0 0 0\ncpu0 100 0 0 100 0 0 0\ncpu1 100 0 0 100 0 0 0\n");
    write_file(root / "data/.keep", "");
  }

  // cpu_since stays null, so every sample reads proc/stat before and after this wait.
  SamplerSettings settings(std::string second_stat) {
    return SamplerSettings{Paths{root / "proc", root / "data/"}, kCpuWindow,
                           [this, second_stat](std::chrono::nanoseconds) {
                             write_file(root / "proc/stat", second_stat);
                           }};
  }

  // Runs one sample and returns what it logged.
  std::string sample(const std::string& second_stat) {
    return capture_output([&] { ParseSystem(settings(second_stat), histories); }).err;
  }

  TempDir root;
  HistoryState histories;
};

// cpu0 is busy 1 of 2 ticks (50 %) and cpu1 0 of 1, averaging 25.0 under history key "1".
TEST_F(SamplerTest, WorkedSample) {
  // cpu0 advances user and idle by one tick each (50), cpu1 only idle (0).
  std::string logged =
      sample("cpu 0 0 0 0 0 0 0\ncpu0 101 0 0 101 0 0 0\ncpu1 100 0 0 101 0 0 0\n");
  EXPECT_EQ(read_file(root / "data/DASHBOARD_CPU_MAP"), R"(a:1:{s:1:"1";s:4:"25.0";})");
  EXPECT_EQ(read_file(root / "data/DASHBOARD_CPU_MEM"), R"(a:1:{s:1:"1";s:5:"59.02";})");
  EXPECT_EQ(read_file(root / "data/DASHBOARD_CPU_CUR"), "25.0");
  EXPECT_EQ(read_file(root / "data/DASHBOARD_MEM_CUR"), "59.02,8245248000,4866048000");
  EXPECT_TRUE(logged.ends_with(" CPU: 25.0% Memory 59.02,8245248000,4866048000%\n")) << logged;
  // Only the length of the time stamp prefix is checked, not its value.
  EXPECT_EQ(logged.size(),
            std::string("2024/03/05 14:07:09 ").size() +
                std::string("CPU: 25.0% Memory 59.02,8245248000,4866048000%\n").size());

  // The first reading is now the previous sample's second one: both CPUs go 99 busy ticks of 99,
  // giving 100.0 under key "2".
  sample("cpu 0 0 0 0 0 0 0\ncpu0 200 0 0 101 0 0 0\ncpu1 200 0 0 101 0 0 0\n");
  EXPECT_EQ(read_file(root / "data/DASHBOARD_CPU_MAP"),
            R"(a:2:{s:1:"1";s:4:"25.0";s:1:"2";s:5:"100.0";})");
  EXPECT_EQ(read_file(root / "data/DASHBOARD_CPU_CUR"), "100.0");
}

// The first reading has cpu0 and cpu1, the second only cpu0, so the CPU figure is 0; the missing
// meminfo gives NaN with zero bytes.
TEST_F(SamplerTest, ACpuThatComesOrGoesAndAnUnreadableMeminfoGiveZeroAndNaN) {
  ::unlink((root / "proc/meminfo").c_str());
  std::string logged = sample("cpu 0 0 0 0 0 0 0\ncpu0 900 0 0 101 0 0 0\n");
  EXPECT_TRUE(logged.ends_with(" CPU: 0.0% Memory NaN,0,0%\n")) << logged;
  EXPECT_EQ(read_file(root / "data/DASHBOARD_CPU_MEM"), R"(a:1:{s:1:"1";s:3:"NaN";})");
  EXPECT_EQ(read_file(root / "data/DASHBOARD_MEM_CUR"), "NaN,0,0");
  EXPECT_EQ(read_file(root / "data/DASHBOARD_CPU_CUR"), "0.0");
}

// The absent directory is neither created nor written, yet the log line still appears.
TEST_F(SamplerTest, WithoutTheDataDirectoryOnlyTheLogLineRemains) {
  SamplerSettings missing = settings("cpu 0 0 0 0 0 0 0\n");
  missing.paths.data_directory = root / "absent/";
  std::string logged = capture_output([&] { ParseSystem(missing, histories); }).err;
  EXPECT_TRUE(logged.ends_with(" CPU: 0.0% Memory 59.02,8245248000,4866048000%\n")) << logged;
  EXPECT_EQ(test_support::file_mode(root / "absent"), -1);
}

// In the daemon each sample's CPU figure is the busy share since the
// reading the previous sample ended with; only the first has a window.
TEST_F(SamplerTest, ASeriesMeasuresEachSampleSinceThePreviousOnesReading) {
  // The first sample of a series measures over the window and leaves its end reading in `since`.
  CpuReading since;
  SamplerSettings series =
      settings("cpu 0 0 0 0 0 0 0\ncpu0 101 0 0 101 0 0 0\ncpu1 100 0 0 101 0 0 0\n");
  series.cpu_since = &since;
  capture_output([&] { ParseSystem(series, histories); });
  EXPECT_EQ(read_file(root / "data/DASHBOARD_CPU_CUR"), "25.0");

  // Between the samples cpu0 was busy all the time, cpu1 idle.
  write_file(root / "proc/stat",
             "cpu 0 0 0 0 0 0 0\ncpu0 200 0 0 101 0 0 0\ncpu1 100 0 0 200 0 0 0\n");
  // The second sample must not wait: from cpu0 101/101 to 200/101 is 100 % and cpu1 100/101 to
  // 100/200 is 0 %, averaging 50.0.
  series.wait = [](std::chrono::nanoseconds) { ADD_FAILURE() << "a sample of a series waited"; };
  std::string logged = capture_output([&] { ParseSystem(series, histories); }).err;
  EXPECT_EQ(read_file(root / "data/DASHBOARD_CPU_MAP"),
            R"(a:2:{s:1:"1";s:4:"25.0";s:1:"2";s:4:"50.0";})");
  EXPECT_TRUE(logged.ends_with(" CPU: 50.0% Memory 59.02,8245248000,4866048000%\n")) << logged;
}

TEST_F(SamplerTest, BothHistoriesKeepNoMoreThanTheBound) {
  SamplerSettings bounded =
      settings("cpu 0 0 0 0 0 0 0\ncpu0 101 0 0 101 0 0 0\ncpu1 100 0 0 101 0 0 0\n");
  // With two entries already stored, the new one is appended, the oldest dropped and the keys
  // renumbered from 1.
  histories.most_entries = 2;  // the third sample drops the first
  write_file(root / "data/DASHBOARD_CPU_MAP", R"(a:2:{s:1:"1";s:3:"1.0";s:1:"2";s:3:"2.0";})");
  write_file(root / "data/DASHBOARD_CPU_MEM", R"(a:2:{s:1:"1";s:4:"1.00";s:1:"2";s:4:"2.00";})");
  capture_output([&] { ParseSystem(bounded, histories); });
  EXPECT_EQ(read_file(root / "data/DASHBOARD_CPU_MAP"),
            R"(a:2:{s:1:"1";s:3:"2.0";s:1:"2";s:4:"25.0";})");
  EXPECT_EQ(read_file(root / "data/DASHBOARD_CPU_MEM"),
            R"(a:2:{s:1:"1";s:4:"2.00";s:1:"2";s:5:"59.02";})");
}

}  // namespace
}  // namespace loadscope
