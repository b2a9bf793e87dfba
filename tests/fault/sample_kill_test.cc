// A sample killed with SIGKILL at random moments, most of them while it
// rewrites histories of 10^5 entries, and the daemon killed in the middle of
// its cycle and started again: whatever the moment, every dashboard file
// stays whole, PHP reads both histories, and their keys run from 1 to n.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "loadscope/paths.h"
#include "tests/support/fault_support.h"

namespace fault {
namespace {

using namespace test_support;

using namespace std::chrono_literals;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Large enough that each history update takes tens of milliseconds.
constexpr long kHistoryEntries = 100000;

struct Entries {
  long cpu = 0;
  long memory = 0;
};

// How the killed attempts ended, by what the files show.
struct Outcomes {
  long finished = 0;           // the kill came after the end
  long before_histories = 0;   // neither history had grown
  long between_histories = 0;  // the CPU history had grown, the memory history not
  long after_histories = 0;    // both had grown
  // Whole copies under a temporary name, left by a kill between naming the
  // new file and renaming it over the old one.
  std::vector<std::string> temporaries;

  std::string text() const {
    std::ostringstream out;
    out << "killed before/inside the CPU update " << before_histories
        << ", between or inside the memory update " << between_histories << ", after both updates "
        << after_histories << ", finished before the kill " << finished
        << ", whole temporary copies left " << temporaries.size();
    return out.str();
  }
};

// The bytes `pid` has read so far ("rchar" of its io file); -1 once it has ended.
long long bytes_read(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  long long value;
  while (io >> name >> value) {
    if (name == "rchar:") return value;
  }
  return -1;
}

// Before its histories a sample reads only a few small files, so this many
// bytes read mean that it has begun to read the first history.
constexpr long long kHistoryBegun = 512 * 1024;

// The moment `pid` began to read the first history, found by watching what
// it has read; nothing when it ended first or `timeout` ran out. Aiming at
// the updates this way holds however long the process took to get there.
std::optional<steady_clock::time_point> history_begun(pid_t pid, milliseconds timeout) {
  auto deadline = steady_clock::now() + timeout;
  while (steady_clock::now() < deadline) {
    long long read = bytes_read(pid);
    if (read < 0) return std::nullopt;
    if (read >= kHistoryBegun) return steady_clock::now();
    std::this_thread::sleep_for(200us);
  }
  return std::nullopt;
}

// The span after the first history read that the kills aim at. How long
// the updates take changes with the load of the machine, so the window
// follows what the kills find: it shrinks after a kill that came too late
// (both histories grown) and grows a little after one that did not, which
// keeps about one kill in five too late, and so the window over all of the
// updates.
class KillWindow {
 public:
  explicit KillWindow(milliseconds first_guess)
      : microseconds_(static_cast<double>(microseconds(first_guess).count())) {}

  microseconds draw(std::mt19937_64& generator) const {
    return random_moment(generator, 0us, microseconds(static_cast<long long>(microseconds_)));
  }
  void learn(bool too_late) { microseconds_ *= too_late ? 0.9 : 1.025; }
  long long milliseconds_now() const { return static_cast<long long>(microseconds_ / 1000); }

 private:
  double microseconds_;
};

// How long an undisturbed sample takes, in all and from the moment it began
// to read the histories to its end.
struct SampleTimes {
  milliseconds whole{0};
  milliseconds updates{0};
};

class FaultSampleKill : public test_support::ThrowawayRootTest {
 protected:
  void SetUp() override {
    test_support::ThrowawayRootTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(prepare_dashboard(root, kHistoryEntries));
    entries_ = {kHistoryEntries, kHistoryEntries};
  }

  // Checks the dashboard after one attempt: both histories whole, each grown
  // by one at most since the last check, memory never ahead of the CPU
  // (updated in that order), no file in the directory but whole copies
  // under a temporary name, which are collected in `temporaries` and
  // removed. Adds failures and returns false when anything was lost;
  // updates entries_.
  bool check_attempt(const std::string& attempt, Entries* grown,
                     std::vector<std::string>* temporaries) {
    DashboardVerdict verdict = checker_.check(root);
    bool whole = verdict.cpu.problem.empty() && verdict.memory.problem.empty() &&
                 verdict.current_problem.empty() && verdict.strays.empty();
    EXPECT_TRUE(whole) << attempt << ": CPU history: " << verdict.cpu.problem
                       << "; memory history: " << verdict.memory.problem
                       << "; current values: " << verdict.current_problem
                       << "; other files: " << testing::PrintToString(verdict.strays);
    // The unnamed temporary file leaves nothing behind, unless the kill
    // falls between giving it a name and renaming it over the target.
    for (const std::string& temporary : verdict.temporaries) {
      temporaries->push_back(temporary);
      root.remove(dashboard_path(temporary));
    }
    if (!whole) return false;
    *grown = {verdict.cpu.entries - entries_.cpu, verdict.memory.entries - entries_.memory};
    bool kept = grown->cpu >= 0 && grown->cpu <= 1 && grown->memory >= 0 && grown->memory <= 1 &&
                grown->memory <= grown->cpu;
    EXPECT_TRUE(kept) << attempt << ": entries went from " << entries_.cpu << "/" << entries_.memory
                      << " to " << verdict.cpu.entries << "/" << verdict.memory.entries;
    entries_ = {verdict.cpu.entries, verdict.memory.entries};
    return kept;
  }

  // Takes an undisturbed sample and times it; checks that it added one
  // entry to each history.
  SampleTimes undisturbed_sample() {
    auto start = steady_clock::now();
    test_support::RootProcess process = root.start(sample());
    std::optional<steady_clock::time_point> begun = history_begun(process.pid(), kSampleLimit);
    test_support::RunResult result = process.wait(kSampleLimit);
    auto end = steady_clock::now();
    EXPECT_EQ(result.exit_status, 0) << result.describe();
    EXPECT_TRUE(begun.has_value()) << "the histories were not read";
    Entries grown;
    std::vector<std::string> temporaries;
    check_attempt("undisturbed sample", &grown, &temporaries);
    EXPECT_EQ(grown.cpu, 1);
    EXPECT_EQ(grown.memory, 1);
    EXPECT_TRUE(temporaries.empty());
    return {duration_cast<milliseconds>(end - start),
            duration_cast<milliseconds>(end - begun.value_or(end))};
  }

  static std::vector<std::string> sample() {
    return {test_support::built_program("loadscope"), "-run"};
  }

  Entries entries_;
  DashboardChecker checker_;
};

TEST_F(FaultSampleKill, SampleKilledAtRandomMomentsLosesNothing) {
  const int attempts = iterations(15, 200);
  std::mt19937_64 generator = seeded_generator();
  SampleTimes first = undisturbed_sample();
  const milliseconds whole = first.whole;
  KillWindow window(first.updates);

  // Most kills fall while the histories are read, decoded, encoded and
  // written, the others anywhere in the sample.
  Outcomes outcomes;
  long lost = 0;
  for (int attempt = 0; attempt < attempts && !HasFatalFailure(); ++attempt) {
    bool anywhere = attempt % 5 == 4;
    microseconds moment = anywhere ? random_moment(generator, 0us, whole) : window.draw(generator);
    auto start = steady_clock::now();
    test_support::RootProcess process = root.start(sample());
    std::optional<steady_clock::time_point> begun =
        anywhere ? std::optional(start) : history_begun(process.pid(), kSampleLimit);
    std::this_thread::sleep_until(begun.value_or(start) + moment);
    process.kill(SIGKILL);
    test_support::RunResult result = process.wait(kSampleLimit);
    ASSERT_TRUE(result.signal == SIGKILL || result.exit_status == 0) << result.describe();

    std::string name = "kill " + std::to_string(attempt) + ", " +
                       std::to_string(moment.count() / 1000) + " ms after " +
                       (anywhere ? "the start" : "the first history read");
    Entries grown;
    bool whole_history_kept = check_attempt(name, &grown, &outcomes.temporaries);
    if (!anywhere) window.learn(grown.memory == 1);
    if (!whole_history_kept) {
      ++lost;
    } else if (result.signal != SIGKILL) {
      ++outcomes.finished;
    } else if (grown.cpu == 0) {
      ++outcomes.before_histories;
    } else if (grown.memory == 0) {
      ++outcomes.between_histories;
    } else {
      ++outcomes.after_histories;
    }
  }
  record_summary("loadscope -run killed (SIGKILL), 10^5-entry histories", attempts, lost,
                 outcomes.text() + "; undisturbed sample " + std::to_string(whole.count()) +
                     " ms, of which " + std::to_string(first.updates.count()) +
                     " ms history updates; kill window at the end " +
                     std::to_string(window.milliseconds_now()) + " ms");
  EXPECT_EQ(lost, 0);
}

TEST_F(FaultSampleKill, DaemonKilledMidCycleRestartsOnTheStalePidFile) {
  const int restarts = iterations(3, 25);
  std::mt19937_64 generator = seeded_generator();
  KillWindow window(undisturbed_sample().updates);
  // Longer than any process id, so that leftover digits would show.
  ASSERT_TRUE(root.write_file(loadscope::kPidFile, "99999999999"));

  Outcomes outcomes;
  long lost = 0;
  long runs_logged = 0;
  for (int restart = 0; restart < restarts && !HasFatalFailure(); ++restart) {
    test_support::RunResult starter =
        root.run({test_support::built_program("loadscope")}, {.timeout = 60s});
    ASSERT_EQ(starter.exit_status, 0) << starter.describe();
    // The background process holds the pid file and has written exactly its
    // own id over the stale one.
    pid_t daemon = 0;
    ASSERT_TRUE(wait_until([&] {
      std::vector<pid_t> running = root.processes();
      daemon = running.size() == 1 ? running[0] : 0;
      return daemon != 0 && root.read_file(loadscope::kPidFile) == std::to_string(daemon);
    })) << "pid file "
        << root.read_file(loadscope::kPidFile).value_or("(missing)") << ", "
        << root.processes().size() << " processes";

    // Killed while its first sample updates the histories.
    std::optional<steady_clock::time_point> begun = history_begun(daemon, kSampleLimit);
    ASSERT_TRUE(begun.has_value()) << "the daemon read no history";
    microseconds moment = window.draw(generator);
    std::this_thread::sleep_until(*begun + moment);
    ASSERT_EQ(root.processes(), std::vector<pid_t>{daemon}) << "the daemon ended by itself";
    ASSERT_TRUE(root.kill_processes());

    std::string log = root.read_file(loadscope::kLogFile).value_or("");
    EXPECT_EQ(count_of(log, "Running...\n"), runs_logged + 1) << log;
    runs_logged = count_of(log, "Running...\n");
    Entries grown;
    std::string name = "daemon " + std::to_string(restart) + " killed " +
                       std::to_string(moment.count() / 1000) + " ms after its first history read";
    bool whole_history_kept = check_attempt(name, &grown, &outcomes.temporaries);
    window.learn(grown.memory == 1);
    if (!whole_history_kept) {
      ++lost;
    } else if (grown.cpu == 0) {
      ++outcomes.before_histories;
    } else if (grown.memory == 0) {
      ++outcomes.between_histories;
    } else {
      ++outcomes.after_histories;
    }
  }
  record_summary(
      "daemon killed (SIGKILL) mid-cycle, then started again", restarts, lost,
      outcomes.text() + "; kill window " + std::to_string(window.milliseconds_now()) + " ms");
  EXPECT_EQ(lost, 0);
}

}  // namespace
}  // namespace fault
