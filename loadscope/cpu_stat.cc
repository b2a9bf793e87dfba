/*
 * Turns the CPU lines of a "stat" text into counters in seconds and compares two readings into
 * per-CPU busy percentages. measure_cpu_percentages reads the file, feeds parse_cpu_lines into
 * busy_percentages, and keeps the latest reading in the caller's CpuReading so each later call
 * measures from the previous one.
 */
#include "loadscope/cpu_stat.h"

#include <algorithm>
#include <cmath>

#include "common/text.h"
#include "loadscope/unix.h"

namespace loadscope {
namespace {

// A fixed rate of 100 ticks per second turns each tick count into seconds.
constexpr double kTicksPerSecond = 100;
// steal, guest and guest_nice may be absent and then stay 0.
constexpr size_t kRequiredCounters = 7;  // user to softirq

bool parse_counter(std::string_view field, double* seconds) {
  double ticks;
  if (!common::parse_decimal(field, &ticks)) return false;
  // A count too large for a double reads as an infinity, which is no tick
  // count: sums and differences of it would come out as the CPU text "NaN".
  if (!std::isfinite(ticks)) return false;
  *seconds = ticks / kTicksPerSecond;
  return true;
}

std::optional<CpuTimes> parse_cpu_line(std::string_view line) {
  std::vector<std::string_view> fields = common::split_fields(line);
  // The name plus at least seven counters.
  if (fields.size() < 1 + kRequiredCounters) return std::nullopt;
  CpuTimes cpu;
  cpu.name = std::string(fields[0]);
  double* counters[] = {&cpu.user,    &cpu.nice,  &cpu.system, &cpu.idle,  &cpu.iowait,
                        &cpu.irq,     &cpu.softirq, &cpu.steal, &cpu.guest, &cpu.guest_nice};
  // Fields past the tenth counter are ignored; with fewer than ten, the later counters keep their
  // default 0.
  size_t present = std::min(fields.size() - 1, std::size(counters));
  for (size_t i = 0; i < present; ++i) {
    // One bad counter drops the whole line, not just that counter.
    if (!parse_counter(fields[i + 1], counters[i])) return std::nullopt;
  }
  return cpu;
}

}  // namespace

double CpuTimes::busy() const { return user + system + nice + iowait + irq + softirq + steal; }

std::vector<CpuTimes> parse_cpu_lines(std::string_view stat) {
  std::vector<std::string_view> lines = common::split_lines(stat);
  std::vector<CpuTimes> cpus;
  // Starts at 1 to skip the machine-wide line and stops at the first line not starting with "cpu";
  // a malformed CPU line is skipped without ending the loop.
  for (size_t i = 1; i < lines.size() && lines[i].starts_with("cpu"); ++i) {
    if (auto cpu = parse_cpu_line(lines[i])) cpus.push_back(std::move(*cpu));
  }
  return cpus;
}

std::optional<std::vector<double>> busy_percentages(const std::vector<CpuTimes>& first,
                                                    const std::vector<CpuTimes>& second) {
  if (first.size() != second.size()) return std::nullopt;
  std::vector<double> percentages;
  percentages.reserve(first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    double busy1 = first[i].busy(), busy2 = second[i].busy();
    double all1 = first[i].all(), all2 = second[i].all();
    double percent;
    // busy 10 to 12 and all 100 to 104 give 2 / 4 * 100 = 50. Busy is tested first, so it gives 0
    // even when all went backwards.
    if (busy2 <= busy1) {
      percent = 0;
    } else if (all2 <= all1) {
      percent = 100;
    } else {
      percent = std::clamp((busy2 - busy1) / (all2 - all1) * 100, 0.0, 100.0);
    }
    percentages.push_back(percent);
  }
  return percentages;
}

std::optional<std::vector<double>> measure_cpu_percentages(const std::string& proc_root,
                                                           std::chrono::nanoseconds window,
                                                           const WaitFunction& wait,
                                                           CpuReading* since) {
  const std::string path = proc_root + "/stat";
  // Only the first call waits and reads twice; later calls read once.
  if (!since->taken) {
    since->cpus = parse_cpu_lines(file_get_contents(path));
    wait(window);
  }
  std::vector<CpuTimes> now = parse_cpu_lines(file_get_contents(path));
  std::optional<std::vector<double>> percentages = busy_percentages(since->cpus, now);
  // Stored even when the counts differed and no percentages came back, so the next call measures
  // from this reading.
  since->cpus = std::move(now);
  since->taken = true;
  return percentages;
}

}  // namespace loadscope
