#include "runlift/download_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace runlift {
namespace {

using std::chrono::milliseconds;
using test_support::read_file;
using test_support::run_in_child;
using test_support::TempDir;
using test_support::write_file;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(Rendezvous, SendWaitsUntilTheValueIsTaken) {
  Rendezvous<int> signal;
  EXPECT_FALSE(signal.try_receive().has_value());

  auto start = std::chrono::steady_clock::now();
  double returned_after = 0;
  std::thread sender([&] {
    signal.send(7);
    returned_after = seconds_since(start);
  });
  std::this_thread::sleep_for(milliseconds(300));
  std::optional<int> taken = signal.try_receive();
  double taken_after = seconds_since(start);
  sender.join();

  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(*taken, 7);
  EXPECT_GE(returned_after, taken_after - 0.05) << "send returned before the value was taken";
  EXPECT_FALSE(signal.try_receive().has_value()) << "a value is taken only once";
}

TEST(PercentLine, RoundsToEvenAndTakesAnEmptyFileAsOneByte) {
  const struct {
    std::int64_t size;
    std::int64_t expected;
    const char* line;
  } cases[] = {
      {0, 3, "33%\n"},                                                // counted as 1 byte of 3
      {1, 3, "33%\n"},      {2, 3, "67%\n"},        {1, 8, "12%\n"},  // 12.5: a tie goes to the
                                                                      // even neighbour
      {3, 8, "38%\n"},                                                // 37.5
      {370, 1000, "37%\n"}, {1000, 1000, "100%\n"}, {1500, 1000, "150%\n"},  // longer than
                                                                             // announced
      {0, 0, "+Inf%\n"},    {5, 0, "+Inf%\n"},      {1, -4, "-25%\n"},      {0, 1000, "0%\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_line(c.size, c.expected), c.line) << c.size << " of " << c.expected;
  }
}

// The copy ended before the monitor's first check: no line at all.
TEST(PrintDownloadPercent, PendingDoneSignalAtStartPrintsNothing) {
  TempDir dir;
  write_file(dir / "archive", "partial");
  auto result = run_in_child([&] {
    DoneSignal done;
    std::thread sender([&] { done.send(7); });
    std::this_thread::sleep_for(milliseconds(100));  // the sender is waiting by now
    PrintDownloadPercent(done, dir / "archive", 100, dir / "progress/");
    sender.join();
  });
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

// One line at once, one each period, none after the hand-over; the sender
// waits for the monitor's next turn.
TEST(PrintDownloadPercent, PrintsEverySecondUntilHandedTheDoneSignal) {
  TempDir dir;
  write_file(dir / "archive", std::string(250, 'x'));
  auto result = run_in_child([&] {
    DoneSignal done;
    std::thread monitor(
        [&] { PrintDownloadPercent(done, dir / "archive", 1000, dir / "progress/"); });
    std::this_thread::sleep_for(milliseconds(500));
    write_file(dir / "archive", std::string(600, 'x'));
    std::this_thread::sleep_for(milliseconds(1000));
    auto start = std::chrono::steady_clock::now();
    done.send(600);
    std::printf("waited %.2f\n", seconds_since(start));
    std::fflush(stdout);
    monitor.join();
  });
  EXPECT_EQ(result.exit_status, 0);
  ASSERT_TRUE(result.out.starts_with("25%\n60%\nwaited ")) << result.out;
  double waited = std::stod(result.out.substr(std::string("25%\n60%\nwaited ").size()));
  EXPECT_GT(waited, 0.3);
  EXPECT_LT(waited, 0.9);
}

TEST(PrintDownloadPercent, UnopenableFileWritesProgressLogsAndEndsWithStatus1) {
  TempDir dir;
  std::string progress = dir / "progress/";
  write_file(progress + "keep", "");
  auto result = run_in_child([&] {
    DoneSignal done;
    PrintDownloadPercent(done, dir / "missing", 100, progress);
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  std::string text = "open " + (dir / "missing") + ": No such file or directory";
  EXPECT_TRUE(result.err.ends_with(" " + text + "\n")) << result.err;
  EXPECT_EQ(read_file(progress + "upgrade.php47.progress"),
            "a:2:{s:5:\"POURC\";i:110;s:4:\"TEXT\";s:" + std::to_string(text.size()) + ":\"" +
                text + "\";}");
}

}  // namespace
}  // namespace runlift
