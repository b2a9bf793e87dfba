/*
 * Takes one dashboard sample: reads memory from the proc root, averages the per-CPU busy
 * percentages, appends both figures to their history files, logs one line and rewrites the two
 * current-value files. The data directory is opened once per sample and shared by all four writes;
 * when it cannot be opened, only the log line is written.
 */
#include "loadscope/sampler.h"

#include <numeric>
#include <thread>

#include "common/atomic_file.h"
#include "common/log.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "loadscope/history/history.h"
#include "loadscope/meminfo.h"
#include "loadscope/unix.h"

namespace loadscope {
namespace {

double cpu_average(const std::optional<std::vector<double>>& percentages) {
  // No reading, or an empty list when the CPU set changed, gives 0, which shows as "0.0".
  if (!percentages || percentages->empty()) return 0;
  return std::accumulate(percentages->begin(), percentages->end(), 0.0) /
         static_cast<double>(percentages->size());
}

void write_current(int data_directory, const std::string& name, const std::string& text) {
  common::replace_file_atomically_at(data_directory, name, text, kDataFileMode);
}

}  // namespace

// Rounding to two places first moves 0.049 to 0.05, which then formats as "0.1" where one rounding
// would give "0.0".
std::string cpu_text(double average) { return common::format_fixed(Round(average, 2), 1); }

void ParseSystem(const SamplerSettings& settings, HistoryState& histories) {
  const Paths& paths = settings.paths;
  MemoryStats memory = read_memory(paths.proc_root);
  // Without a caller's reading the end reading lands here and is dropped on return, so the figure
  // is measured over the window.
  CpuReading single;  // where no later sample looks
  double average = cpu_average(
      measure_cpu_percentages(paths.proc_root, settings.cpu_window, settings.wait,
                              settings.cpu_since != nullptr ? settings.cpu_since : &single));

  std::string cpu = cpu_text(average);
  std::string memory_percent = common::format_fixed(memory.used_percent, 2);
  // Without the directory every write would fail: the sample is only logged.
  common::UniqueFd data_directory = open_data_directory(paths);
  if (data_directory.valid()) {
    update_history(histories, data_directory.get(), paths.data_directory, kCpuHistoryFile, cpu);
    update_history(histories, data_directory.get(), paths.data_directory, kMemoryHistoryFile,
                   memory_percent);
  }

  std::string memory_text =
      memory_percent + "," + std::to_string(memory.total) + "," + std::to_string(memory.used);
  common::log_line("CPU: " + cpu + "% Memory " + memory_text + "%");
  if (data_directory.valid()) {
    write_current(data_directory.get(), kCpuCurrentFile, cpu);
    write_current(data_directory.get(), kMemoryCurrentFile, memory_text);
  }
}

// The same sample on the default paths, sleeping for the full kCpuWindow when there is no earlier
// reading.
void ParseSystem(HistoryState& histories, CpuReading* cpu_since) {
  ParseSystem(
      SamplerSettings{default_paths(), kCpuWindow,
                      [](std::chrono::nanoseconds window) { std::this_thread::sleep_for(window); },
                      cpu_since},
      histories);
}

}  // namespace loadscope
