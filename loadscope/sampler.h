// One CPU and memory sample for the dashboard.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "loadscope/cpu_stat.h"
#include "loadscope/history/history.h"
#include "loadscope/paths.h"

namespace loadscope {

// The CPU measurement window of a sample that has no reading of a previous
// sample to measure from (a single sample, the daemon's first). The kernel
// advances its counters in ticks of 10 ms, so a window much shorter than a
// second mostly sees no tick at all.
inline constexpr std::chrono::nanoseconds kCpuWindow = std::chrono::seconds(1);

struct SamplerSettings {
  Paths paths;
  std::chrono::nanoseconds cpu_window = kCpuWindow;
  WaitFunction wait;  // sleeps for the window; tests change the files instead
  // The reading the previous sample of the same process ended with, when
  // more samples follow: the CPU figure is then the busy share since that
  // reading, with no window of its own, and the sample leaves its own
  // reading there. Nothing, or no reading yet: the figure is measured over
  // `cpu_window`.
  CpuReading* cpu_since = nullptr;
};

// The text of the CPU average: Round to two places, then one decimal.
std::string cpu_text(double average);

// Takes one sample: reads memory and CPU figures, appends them to the two
// history files, logs "CPU: <cpu>% Memory <percent>,<total>,<used>%" and
// rewrites the two current-value files. Every failure is absorbed. The
// history updates keep their state in `histories` (history/history.h),
// which the caller owns.
void ParseSystem(const SamplerSettings& settings, HistoryState& histories);

// The same with the real paths and a real one-second wait; the CPU figure is
// measured since `cpu_since` when that is given and holds a reading.
void ParseSystem(HistoryState& histories, CpuReading* cpu_since = nullptr);

}  // namespace loadscope
