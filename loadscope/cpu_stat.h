// Per-CPU busy percentages from two readings of the kernel's "stat" file.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loadscope {

// One CPU line of "stat", every counter in seconds (ticks / 100).
struct CpuTimes {
  std::string name;
  double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
  double steal = 0, guest = 0, guest_nice = 0;

  // user + system + nice + iowait + irq + softirq + steal, in that order;
  // guest and guest_nice count in neither sum.
  double busy() const;
  double all() const { return idle + busy(); }
};

// The per-CPU lines of a "stat" text: the lines after the first (the
// machine-wide sum) up to the first line not beginning with "cpu". A text of
// fewer than two lines holds no CPUs; a line with fewer than seven counters or
// a counter that is no number is left out.
std::vector<CpuTimes> parse_cpu_lines(std::string_view stat);

// Pairs the CPUs of two readings by position: 0 when busy did not advance,
// 100 when busy advanced but all did not, else the busy share of the elapsed
// time clamped to 0..100. Nothing when the readings hold different numbers of CPUs.
std::optional<std::vector<double>> busy_percentages(const std::vector<CpuTimes>& first,
                                                    const std::vector<CpuTimes>& second);

using WaitFunction = std::function<void(std::chrono::nanoseconds)>;

// The per-CPU lines of one reading of "stat", kept by the daemon from one
// sample to the next: the next sample measures from it.
struct CpuReading {
  std::vector<CpuTimes> cpus;
  bool taken = false;
};

// The percentages since `*since` when that holds a reading, over the whole
// time since that reading, with no wait. Otherwise reads "<proc_root>/stat",
// waits `window` through `wait`, reads it again. Either way `*since` then
// holds the last reading taken, for the next measurement.
std::optional<std::vector<double>> measure_cpu_percentages(const std::string& proc_root,
                                                           std::chrono::nanoseconds window,
                                                           const WaitFunction& wait,
                                                           CpuReading* since);

}  // namespace loadscope
