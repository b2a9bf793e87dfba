// What the fault tests share: their length (a short form for `make test`,
// the full form for `make stress`), random moments, the dashboard files they
// start from, the check of those files with PHP's own unserialize(), and the
// summary line each test leaves of what it tried and what was lost.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "loadscope/paths.h"
#include "tests/support/throwaway_root.h"

namespace test_support {

// How long a test waits for the daemon's next sample before it fails: the
// daemon pauses kPauseSeconds between samples, and a sample on a loaded
// machine (other tests, the sanitizers) may take many seconds more. Only a
// daemon that stopped sampling reaches it.
inline constexpr std::chrono::seconds kSampleLimit{12 * loadscope::kPauseSeconds};

// True under `make stress`: FAULT_STRESS is set and neither empty nor "0".
bool stress_run();

// `quick` in the short form, `full` under stress_run(); FAULT_ITERATIONS,
// when set to a positive number, overrides both.
int iterations(int quick, int full);

// A generator seeded from FAULT_SEED when set, otherwise at random. The seed
// is printed, so that a failing run can be repeated.
std::mt19937_64 seeded_generator();

// A moment drawn uniformly from [from, to].
std::chrono::microseconds random_moment(std::mt19937_64& generator, std::chrono::microseconds from,
                                        std::chrono::microseconds to);

// Appends "<kind> | <tried> | <lost> | <details>" to the file named by
// FAULT_SUMMARY (make stress prints it at the end), and always to standard
// output.
void record_summary(std::string_view kind, long tried, long lost, std::string_view details);

// The number of times `needle` occurs in `text`.
long count_of(std::string_view text, std::string_view needle);

// Stops the daemon `daemon` (SIGSTOP) in a pause between two samples: every
// sample it began has logged its line to `log_file` (inside the root) and
// written its files, and it sleeps before the next. Tries again (SIGCONT,
// SIGSTOP) until it finds it so, for up to `timeout`; false when it never
// did. The daemon stays stopped until resume_daemon() or its end.
bool stop_daemon_in_pause(test_support::ThrowawayRoot& root, pid_t daemon,
                          std::chrono::milliseconds timeout,
                          const std::string& log_file = loadscope::kLogFile);
void resume_daemon(pid_t daemon);

// The dashboard files of loadscope, as paths inside a root.
std::string dashboard_path(std::string_view name);

// The bytes of a history file whose keys run from 1 to `entries`, each
// holding `value`: what loadscope would have written after that many samples.
std::string history_bytes(long entries, std::string_view value);

// Writes both histories with `entries` entries and both current-value files.
bool prepare_dashboard(test_support::ThrowawayRoot& root, long entries);

// What PHP made of a history file: its number of entries, or the reason it
// is not a whole history.
struct HistoryVerdict {
  long entries = -1;
  std::string problem;  // empty when the file is whole
};

// The two histories of a dashboard, as PHP read them.
struct DashboardVerdict {
  HistoryVerdict cpu;
  HistoryVerdict memory;
  // Both current-value files read, whole and of their form; else why not.
  std::string current_problem;
  // Whole copies of a dashboard file under its temporary name
  // (".<file>.tmp.<pid>.<n>"): what a writer killed after naming its new
  // file and before renaming it over the old one leaves.
  std::vector<std::string> temporaries;
  // Any other name in the data directory beyond the four dashboard files
  // (and ps_mem.array), with why it is not such a copy.
  std::vector<std::string> strays;
};

// Checks the dashboard of a root, again and again. Each check reads both
// histories and has php-cli check them: unserialize() gives an array whose
// keys are exactly the integers 1 to n, whose values are texts of the
// history's form ("12.5" for the CPU, "59.02" or "NaN" for memory), and the
// entries written back in the order read give the file's bytes. A file whose
// bytes PHP has already checked keeps that verdict, since decoding 10^5
// entries takes PHP a good part of a second. Also checks the current-value
// files and the other names in the directory.
class DashboardChecker {
 public:
  // `ignored_names` are expected extra names in the directory (a filler file, say).
  DashboardVerdict check(test_support::ThrowawayRoot& root,
                         const std::vector<std::string>& ignored_names = {});

 private:
  struct Checked {
    std::string bytes;
    HistoryVerdict verdict;
  };
  Checked cpu_;
  Checked memory_;
};

}  // namespace test_support
