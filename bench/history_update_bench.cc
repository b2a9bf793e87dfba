// Helpers of bench/history_update.sh.
//   history_update_bench make <file> <entries> cpu|memory
//       writes a history of that many entries, as loadscope would have
//       written it after that many samples (CPU texts such as 37.5, or memory
//       percentages such as 59.02), without holding it in memory
//   history_update_bench update <file> <rounds>
//       updates it <rounds> times in this process, prints the median in ms
//   history_update_bench sample <data directory> <rounds>
//       takes <rounds> samples as the daemon does (ParseSystem, the real
//       one-second CPU window) with the dashboard files in that directory,
//       prints the median CPU time (user + system) of one sample in ms
//   history_update_bench sample-io <data directory> <rounds>
//       the same, and the bytes each sample had written to storage
//       (write_bytes of /proc/self/io): prints the first sample's CPU ms
//       and bytes, then the medians of the later ones
//   history_update_bench measure <program> [arguments...]
//       runs the program with its output discarded, prints its CPU time
//       (user + system, its children included) in ms, its peak resident
//       memory in KiB, then the user and the system time in ms
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/path_parts.h"
#include "common/unique_fd.h"
#include "loadscope/history/history.h"
#include "loadscope/paths.h"
#include "loadscope/sampler.h"

namespace {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The value of key `key` in a generated history.
std::string value_of(long key, bool memory) {
  char text[16];
  if (memory) {
    std::snprintf(text, sizeof text, "%.2f", 40 + static_cast<double>(key * 7919 % 4000) / 100);
  } else {
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(key * 37 % 1001) / 10);
  }
  return text;
}

void write_text(std::FILE* out, const std::string& text) {
  std::fprintf(out, "s:%zu:\"%s\";", text.size(), text.c_str());
}

// Writes the keys from `key` down its decimal subtree that are at most
// `entries`, in byte order: "1", "10", "100", ..., "101", ..., "2", ...
void write_subtree(std::FILE* out, long key, long entries, bool memory) {
  if (key > entries) return;
  write_text(out, std::to_string(key));
  write_text(out, value_of(key, memory));
  for (long digit = 0; digit <= 9 && key * 10 + digit <= entries; ++digit) {
    write_subtree(out, key * 10 + digit, entries, memory);
  }
}

int make_history(const char* path, long entries, bool memory) {
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "a:%ld:{", entries);
  for (long first = 1; first <= 9; ++first) write_subtree(out, first, entries, memory);
  std::fputc('}', out);
  return std::fclose(out) == 0 ? 0 : 1;
}

int time_updates(const std::string& path, int rounds) {
  const common::PathParts parts = common::split_path(path);
  std::vector<double> milliseconds;
  for (int round = 0; round < rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    loadscope::HistoryState histories;
    common::UniqueFd directory(
        ::open(parts.directory_to_open().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid()) return 1;
    loadscope::update_history(histories, directory.get(), parts.directory, parts.name, "42.0");
    std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    milliseconds.push_back(spent.count());
  }
  std::printf("%.3f\n", median(milliseconds));
  return 0;
}

double process_cpu_ms() {
  timespec now;
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The settings of the daemon's samples, with the dashboard files in `directory`.
loadscope::SamplerSettings daemon_settings(const std::string& directory) {
  return {loadscope::Paths{loadscope::proc_root_from_environment(), directory + "/"},
          loadscope::kCpuWindow,
          [](std::chrono::nanoseconds window) { std::this_thread::sleep_for(window); }};
}

int time_samples(const std::string& directory, int rounds) {
  const loadscope::SamplerSettings settings = daemon_settings(directory);
  loadscope::HistoryState histories{std::nullopt, true};  // the daemon's
  std::vector<double> milliseconds;
  for (int round = 0; round < rounds; ++round) {
    double start = process_cpu_ms();
    loadscope::ParseSystem(settings, histories);
    milliseconds.push_back(process_cpu_ms() - start);
  }
  std::printf("%.1f\n", median(milliseconds));
  return 0;
}

// The bytes this process has caused to be written to storage so far.
double bytes_written() {
  std::ifstream io("/proc/self/io");
  std::string name;
  double value = 0;
  while (io >> name >> value) {
    if (name == "write_bytes:") return value;
  }
  return 0;
}

int sample_costs(const std::string& directory, int rounds) {
  const loadscope::SamplerSettings settings = daemon_settings(directory);
  loadscope::HistoryState histories{std::nullopt, true};  // the daemon's
  std::vector<double> milliseconds, bytes;
  for (int round = 0; round < rounds; ++round) {
    double start = process_cpu_ms();
    double written = bytes_written();
    loadscope::ParseSystem(settings, histories);
    milliseconds.push_back(process_cpu_ms() - start);
    bytes.push_back(bytes_written() - written);
  }
  std::printf("%.1f %.0f %.1f %.0f\n", milliseconds[0], bytes[0],
              median({milliseconds.begin() + 1, milliseconds.end()}),
              median({bytes.begin() + 1, bytes.end()}));
  return 0;
}

double milliseconds_of(const timeval& time) {
  return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3;
}

int measure(char** argv) {
  pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execvp(argv[0], argv);
    std::perror(argv[0]);
    ::_exit(127);
  }
  int status;
  rusage usage;
  if (::wait4(child, &status, 0, &usage) != child) return 1;
  double user = milliseconds_of(usage.ru_utime);
  double system = milliseconds_of(usage.ru_stime);
  std::printf("%.1f %ld %.1f %.1f\n", user + system, usage.ru_maxrss, user, system);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s make|update|sample|measure ...\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage(argv[0]);
  std::string mode = argv[1];
  if (mode == "measure") return measure(argv + 2);
  if (mode == "make" && argc == 5) {
    return make_history(argv[2], std::atol(argv[3]), std::string(argv[4]) == "memory");
  }
  if (mode == "update" && argc == 4) return time_updates(argv[2], std::atoi(argv[3]));
  if (mode == "sample" && argc == 4) return time_samples(argv[2], std::atoi(argv[3]));
  if (mode == "sample-io" && argc == 4 && std::atoi(argv[3]) >= 2) {
    return sample_costs(argv[2], std::atoi(argv[3]));
  }
  return usage(argv[0]);
}
