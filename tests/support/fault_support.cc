/*
 * Helpers for the fault tests: run length and seed taken from the environment, dashboard files
 * seeded inside a ThrowawayRoot, and DashboardChecker, which copies history files out of the root
 * and has an embedded PHP script judge them through php-cli. run_checker writes that script to a
 * temporary directory, passes each file after its form, and turns the one output line per file
 * into a HistoryVerdict. check() caches each history's bytes with its verdict so unchanged files
 * skip PHP, then checks the current-value files and sorts every other name in the data directory
 * into whole temporary copies and strays. stop_daemon_in_pause freezes the daemon between samples
 * until resume_daemon.
 */
#include "tests/support/fault_support.h"

#include <re2/re2.h>
#include <sys/syscall.h>
#include <sys/types.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "loadscope/paths.h"
#include "serialized/serialize.h"
#include "tests/support/php.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace test_support {
namespace {

// Reads the files named on its command line, each preceded by "cpu" or
// "mem", and prints one line per file: "ok <entries>" or "bad <reason>".
constexpr const char* kHistoryChecker = R"php(<?php
$forms = ['cpu' => '/^\d{1,3}\.\d$/', 'mem' => '/^(\d+\.\d\d|NaN)$/'];
for ($i = 1; $i + 1 < $argc; $i += 2) {
  $form = $forms[$argv[$i]];
  $bytes = file_get_contents($argv[$i + 1]);
  $history = @unserialize($bytes);
  if (!is_array($history)) { echo "bad not a serialized array (", strlen($bytes), " bytes)\n"; continue; }
  $n = count($history);
  $problem = '';
  foreach ($history as $key => $value) {
    if (!is_int($key) || $key < 1 || $key > $n) { $problem = "key " . var_export($key, true) . " outside 1..$n"; break; }
    if (!is_string($value) || !preg_match($form, $value)) { $problem = "value under $key: " . var_export($value, true); break; }
  }
  // PHP turns the numeric text keys into integers: written back as texts,
  // in the order read, they must give the file's bytes again.
  if ($problem === '') {
    $again = 'a:' . $n . ':{';
    foreach ($history as $key => $value) $again .= serialize((string)$key) . serialize($value);
    if ($again . '}' !== $bytes) $problem = 'the entries read do not give the file back';
  }
  echo $problem === '' ? "ok $n\n" : "bad $problem\n";
}
)php";

std::string environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::vector<HistoryVerdict> run_checker(
    const std::vector<std::pair<std::string, std::string>>& files) {
  TempDir dir;
  write_file(dir / "check.php", kHistoryChecker);
  // memory_limit=-1 lifts PHP's memory cap, so histories of many entries can be unserialized.
  std::string command = "php -d memory_limit=-1 " + dir / "check.php";
  for (const auto& [form, path] : files) command += " " + form + " " + path;
  CommandResult result = run_shell(command);
  std::vector<HistoryVerdict> verdicts;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    HistoryVerdict verdict;
    // A line that starts with neither "ok " nor "bad ", such as a PHP warning, still becomes a
    // verdict, which then makes the count differ from the number of files.
    if (line.starts_with("ok ")) {
      verdict.entries = std::stol(line.substr(3));
    } else {
      verdict.problem = line.starts_with("bad ") ? line.substr(4) : "php: " + line;
    }
    verdicts.push_back(verdict);
  }
  // When the lines cannot be matched to files, every file gets entries -1 and PHP's whole output
  // as its problem: two files with one output line give two failing verdicts.
  if (result.status != 0 || verdicts.size() != files.size()) {
    verdicts.assign(files.size(), HistoryVerdict{-1, "php failed: " + result.output});
  }
  return verdicts;
}

bool whole_current_value(const std::string& name, const std::string& text) {
  // Static so that each pattern compiles once; FullMatch anchors both ends, so "12.5\n" or a cut
  // "59.0" fails. Every name other than the CPU file is held to the memory form, such as
  // "59.02,8245248000,4866048000".
  static const RE2 cpu_form(R"(\d{1,3}\.\d)");
  static const RE2 memory_form(R"((\d+\.\d\d|NaN),\d+,\d+)");
  return RE2::FullMatch(text, name == loadscope::kCpuCurrentFile ? cpu_form : memory_form);
}

std::string current_problem(test_support::ThrowawayRoot& root) {
  for (const char* name : {loadscope::kCpuCurrentFile, loadscope::kMemoryCurrentFile}) {
    std::optional<std::string> text = root.read_file(dashboard_path(name));
    // Reports only the first file that is missing or malformed.
    if (!text || !whole_current_value(name, *text))
      return name + (": " + text.value_or("(missing)"));
  }
  return "";
}

// The dashboard file whose temporary copy `name` is (".<file>.tmp.<pid>.<n>"), or "".
std::string temporary_of(const std::string& name) {
  // The one capture group takes the dashboard file's name; the pid and counter parts only have to
  // be digits.
  static const RE2 form(
      R"(\.(DASHBOARD_CPU_MAP|DASHBOARD_CPU_MEM|DASHBOARD_CPU_CUR|DASHBOARD_MEM_CUR)\.tmp\.\d+\.\d+)");
  std::string file;
  return RE2::FullMatch(name, form, &file) ? file : "";
}

// Why the stray file `name` is not a whole copy of a dashboard file under its
// temporary name; "" when it is one.
std::string temporary_problem(test_support::ThrowawayRoot& root, const std::string& name) {
  std::string file = temporary_of(name);
  if (file.empty()) return "not a temporary copy of a dashboard file";
  // A file that cannot be read is judged as empty.
  std::string bytes = root.read_file(dashboard_path(name)).value_or("");
  if (file == loadscope::kCpuCurrentFile || file == loadscope::kMemoryCurrentFile) {
    return whole_current_value(file, bytes) ? "" : "not a whole value: " + bytes;
  }
  // A history copy goes to PHP from a temporary directory on the host, under its temporary name;
  // every file other than the CPU history is checked in the memory form.
  TempDir copy;
  write_file(copy / name, bytes);
  return run_checker({{file == loadscope::kCpuHistoryFile ? "cpu" : "mem", copy / name}})[0]
      .problem;
}

std::vector<std::string> unexpected_names(test_support::ThrowawayRoot& root,
                                          const std::vector<std::string>& ignored_names) {
  // -A lists names that start with a dot, which is where temporaries live, but leaves out . and ..
  test_support::RunResult listing = root.run({"/bin/ls", "-A", loadscope::kDataDirectory});
  std::vector<std::string> expected = {loadscope::kCpuHistoryFile, loadscope::kMemoryHistoryFile,
                                       loadscope::kCpuCurrentFile, loadscope::kMemoryCurrentFile,
                                       loadscope::kProcessMemoryFile};
  expected.insert(expected.end(), ignored_names.begin(), ignored_names.end());
  std::vector<std::string> names;
  // A failed listing returns one made-up name, which check() then files as a stray, since it is no
  // temporary copy.
  if (listing.exit_status != 0) return {"(cannot list: " + listing.describe() + ")"};
  std::istringstream lines(listing.out);
  for (std::string name; std::getline(lines, name);) {
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) names.push_back(name);
  }
  return names;
}

}  // namespace

bool stress_run() {
  std::string value = environment_value("FAULT_STRESS");
  return !value.empty() && value != "0";
}

int iterations(int quick, int full) {
  // atoi gives 0 for an unset or non-numeric value, so "0" or "-3" falls back to the quick or full
  // count.
  int overridden = std::atoi(environment_value("FAULT_ITERATIONS").c_str());
  if (overridden > 0) return overridden;
  return stress_run() ? full : quick;
}

std::mt19937_64 seeded_generator() {
  std::string given = environment_value("FAULT_SEED");
  std::uint64_t seed = given.empty() ? std::random_device()() : std::stoull(given);
  std::cout << "fault: FAULT_SEED=" << seed << " repeats these random moments\n";
  return std::mt19937_64(seed);
}

std::chrono::microseconds random_moment(std::mt19937_64& generator, std::chrono::microseconds from,
                                        std::chrono::microseconds to) {
  // max(from, to) keeps the range valid when `to` comes before `from`; the moment is then always
  // `from`.
  std::uniform_int_distribution<long long> moment(from.count(), std::max(from, to).count());
  return std::chrono::microseconds(moment(generator));
}

void record_summary(std::string_view kind, long tried, long lost, std::string_view details) {
  std::ostringstream line;
  line << kind << " | " << tried << " | " << lost << " | " << details << "\n";
  std::cout << "fault summary: " << line.str();
  std::string path = environment_value("FAULT_SUMMARY");
  // The file is opened on each call in append mode, so the lines of successive tests add up in it.
  if (!path.empty()) std::ofstream(path, std::ios::app) << line.str();
}

long count_of(std::string_view text, std::string_view needle) {
  long count = 0;
  // Searching resumes after the whole match, so occurrences never overlap: "aaaa" holds "aa"
  // twice.
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

std::string dashboard_path(std::string_view name) {
  return std::string(loadscope::kDataDirectory) + std::string(name);
}

std::string history_bytes(long entries, std::string_view value) {
  std::vector<serialized::Array::Entry> history;
  history.reserve(static_cast<size_t>(entries));
  // Keys are the texts "1" to the entry count in order: with 2 entries and "12.5", key "1" and key
  // "2" both hold "12.5".
  for (long key = 1; key <= entries; ++key) {
    history.emplace_back(std::to_string(key), std::string(value));
  }
  return serialized::serialize(serialized::Array::from_entries(std::move(history)), false);
}

bool prepare_dashboard(test_support::ThrowawayRoot& root, long entries) {
  // && stops at the first failed write and leaves the later files unwritten.
  return root.write_file(dashboard_path(loadscope::kCpuHistoryFile),
                         history_bytes(entries, "12.5")) &&
         root.write_file(dashboard_path(loadscope::kMemoryHistoryFile),
                         history_bytes(entries, "59.02")) &&
         root.write_file(dashboard_path(loadscope::kCpuCurrentFile), "12.5") &&
         root.write_file(dashboard_path(loadscope::kMemoryCurrentFile),
                         "59.02,8245248000,4866048000");
}

DashboardVerdict DashboardChecker::check(test_support::ThrowawayRoot& root,
                                         const std::vector<std::string>& ignored_names) {
  TempDir copies;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<Checked*> changed;
  const struct {
    const char* form;
    const char* name;
    Checked* last;
  } histories[] = {{"cpu", loadscope::kCpuHistoryFile, &cpu_},
                   {"mem", loadscope::kMemoryHistoryFile, &memory_}};
  for (const auto& history : histories) {
    // A missing file reads as empty: PHP finds no array in it.
    std::string bytes = root.read_file(dashboard_path(history.name)).value_or("");
    // PHP is skipped only when the last verdict was whole (entries >= 0) and the bytes have not
    // changed; a failed or never-run check is always done again, and the first call always checks
    // both files.
    if (history.last->verdict.entries >= 0 && bytes == history.last->bytes) continue;
    write_file(copies / history.name, bytes);
    files.emplace_back(history.form, copies / history.name);
    history.last->bytes = std::move(bytes);
    // files and changed grow together, so verdicts[i] belongs to changed[i].
    changed.push_back(history.last);
  }
  if (!files.empty()) {
    std::vector<HistoryVerdict> verdicts = run_checker(files);
    for (size_t i = 0; i < changed.size(); ++i) changed[i]->verdict = verdicts[i];
  }
  // Unchanged histories report their cached verdict.
  DashboardVerdict verdict{cpu_.verdict, memory_.verdict, current_problem(root), {}, {}};
  for (const std::string& name : unexpected_names(root, ignored_names)) {
    std::string problem = temporary_problem(root, name);
    if (problem.empty()) {
      verdict.temporaries.push_back(name);
    } else {
      verdict.strays.push_back(name + ": " + problem);
    }
  }
  return verdict;
}

namespace {

std::string proc_file(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The state letter of "stat" (field 3); '?' when the process is gone.
char process_state(pid_t pid) {
  std::string stat = proc_file(pid, "stat");
  size_t close = stat.rfind(')');
  // The command name in parentheses may itself hold spaces or ')', so the state is taken after the
  // last ')': in "42 (a) b) S 1" it is 'S'. A file that cannot be read is empty and gives '?'.
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

}  // namespace

bool stop_daemon_in_pause(test_support::ThrowawayRoot& root, pid_t daemon,
                          std::chrono::milliseconds timeout, const std::string& log_file) {
  // A stopped process shows the system call it was stopped in: the pause is
  // a sleep after the sample's last line and files; the only other sleep of
  // the loop, the CPU measurement, lies between a sample's two lines.
  const std::string sleeping = std::to_string(SYS_clock_nanosleep) + " ";
  return wait_until(
      [&] {
        // kill fails once the daemon is gone, and that attempt then counts as failed.
        if (::kill(daemon, SIGSTOP) != 0) return false;
        // Stopped, or gone (then never 'T' below).
        if (!wait_until([&] {
              // T stopped, Z zombie, X dead, ? gone: waits until the stop has taken effect before
              // looking at the log and the system call.
              return std::string_view("TZX?").find(process_state(daemon)) != std::string_view::npos;
            }))
          return false;
        std::string log = root.read_file(log_file).value_or("");
        long begun = count_of(log, "Running...");
        // A sample logs "Running..." and then "CPU: "; equal counts mean no sample stands between
        // its two lines.
        if (process_state(daemon) == 'T' && begun > 0 && begun == count_of(log, "CPU: ") &&
            proc_file(daemon, "syscall").starts_with(sleeping)) {
          return true;
        }
        ::kill(daemon, SIGCONT);
        return false;
      },
      timeout, std::chrono::milliseconds(50));
}

void resume_daemon(pid_t daemon) { ::kill(daemon, SIGCONT); }

}  // namespace test_support
