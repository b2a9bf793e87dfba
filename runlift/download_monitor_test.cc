#include "runlift/download_monitor.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "runlift/constants.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace runlift {
namespace {

using std::chrono::milliseconds;
using test_support::own_output_so_far;
using test_support::read_file;
using test_support::run_in_child;
using test_support::TempDir;
using test_support::write_file;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(Rendezvous, SendWaitsUntilTheValueIsTaken) {
  Rendezvous<int> signal;
  EXPECT_FALSE(signal.has_offer());
  EXPECT_FALSE(signal.try_receive().has_value());

  std::atomic<bool> returned = false;
  std::thread sender([&] {
    signal.send(7);
    returned = true;
  });
  ASSERT_TRUE(test_support::wait_until([&] { return signal.has_offer(); }));
  // However long the value waits, the sender waits with it.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(returned) << "send returned before the value was taken";
  std::optional<int> taken = signal.try_receive();
  sender.join();

  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(*taken, 7);
  EXPECT_TRUE(returned);
  EXPECT_FALSE(signal.has_offer());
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
    if (!test_support::wait_until([&] { return done.has_offer(); })) std::_Exit(3);
    PrintDownloadPercent(done, dir / "archive", 100);
    sender.join();
  });
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

// One line at once, then one a period (each showing the file as it is
// then), none after the hand-over; the sender waits for the monitor's next
// turn, which comes a whole period after the line that showed the growth.
TEST(PrintDownloadPercent, PrintsEverySecondUntilHandedTheDoneSignal) {
  TempDir dir;
  write_file(dir / "archive", std::string(250, 'x'));
  auto result = run_in_child([&] {
    auto printed = [](const std::string& line) {
      return test_support::wait_until([&] { return own_output_so_far().ends_with(line); });
    };
    DoneSignal done;
    std::thread monitor(
        [&] { PrintDownloadPercent(done, dir / "archive", 1000); });
    if (!printed("25%\n")) std::_Exit(3);
    auto grown = std::chrono::steady_clock::now();
    std::ofstream(dir / "archive", std::ios::app) << std::string(350, 'x') << std::flush;
    if (!printed("60%\n")) std::_Exit(4);
    done.send(600);
    double waited = seconds_since(grown);
    size_t bytes_at_hand_over = own_output_so_far().size();
    monitor.join();
    std::fprintf(
        stderr, "%.3f %s", waited,
        own_output_so_far().size() == bytes_at_hand_over ? "" : "printed after the hand-over");
  });
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(RE2::FullMatch(result.out, R"((25%\n)+(60%\n)+)")) << result.out;
  double waited = 0;
  ASSERT_TRUE(RE2::FullMatch(result.err, R"(([\d.]+) )", &waited)) << result.err;
  // The line showing 600 bytes came after they were written; the monitor
  // then sleeps a whole period before it takes the done signal.
  EXPECT_GE(waited, std::chrono::duration<double>(kMonitorPeriod).count());
}

// A monitor that cannot open the file returns the failure, prints nothing
// and ends nothing; a sender waiting on the done signal, or coming later,
// is let go.
TEST(PrintDownloadPercent, AnUnopenableFileIsAFailureReturnedThatLetsTheSenderGo) {
  TempDir dir;
  auto result = run_in_child([&] {
    DoneSignal done;
    std::optional<std::string> failure = PrintDownloadPercent(done, dir / "missing", 100);
    bool sent = done.send(5);
    std::printf("%s|%s", failure.value_or("none").c_str(), sent ? "taken" : "let go");
    std::fflush(stdout);
  });
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "open " + (dir / "missing") + ": No such file or directory|let go");
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace runlift
