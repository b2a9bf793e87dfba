// One CPU and memory sample for the dashboard.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "loadscope/cpu_stat.h"
#include "loadscope/history/history.h"
#include "loadscope/paths.h"

namespace loadscope {

// The CPU measurement window. The kernel advances its counters in ticks of
// 10 ms, so a window much shorter than a second mostly sees no tick at all.
inline constexpr std::chrono::nanoseconds kCpuWindow = std::chrono::seconds(1);

struct SamplerSettings {
  Paths paths;
  std::chrono::nanoseconds cpu_window = kCpuWindow;
  WaitFunction wait;  // sleeps for the window; tests change the files instead
};

// The text of the CPU average: Round to two places, then one decimal.
std::string cpu_text(double average);

// Takes one sample: reads memory and CPU figures, appends them to the two
// history files, logs "CPU: <cpu>% Memory <percent>,<total>,<used>%" and
// rewrites the two current-value files. Every failure is absorbed. The
// history updates keep their state in `histories` (history/history.h),
// which the caller owns.
void ParseSystem(const SamplerSettings& settings, HistoryState& histories);

// The same with the real paths and a real one-second wait.
void ParseSystem(HistoryState& histories);

}  // namespace loadscope
