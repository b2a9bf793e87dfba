#include "loadscope/sampler.h"

#include <numeric>
#include <thread>

#include "common/atomic_file.h"
#include "common/log.h"
#include "common/text.h"
#include "loadscope/history.h"
#include "loadscope/meminfo.h"
#include "loadscope/unix.h"

namespace loadscope {
namespace {

double cpu_average(const std::optional<std::vector<double>>& percentages) {
  if (!percentages || percentages->empty()) return 0;
  return std::accumulate(percentages->begin(), percentages->end(), 0.0) /
         static_cast<double>(percentages->size());
}

void write_current(const std::string& path, const std::string& text) {
  common::replace_file_atomically(path, text, kDataFileMode);
}

}  // namespace

std::string cpu_text(double average) { return common::format_fixed(Round(average, 2), 1); }

void ParseSystem(const SamplerSettings& settings) {
  const Paths& paths = settings.paths;
  MemoryStats memory = read_memory(paths.proc_root);
  double average =
      cpu_average(measure_cpu_percentages(paths.proc_root, settings.cpu_window, settings.wait));

  std::string cpu = cpu_text(average);
  std::string memory_percent = common::format_fixed(memory.used_percent, 2);
  update_history(paths.data_file(kCpuHistoryFile), cpu);
  update_history(paths.data_file(kMemoryHistoryFile), memory_percent);

  std::string memory_text = memory_percent + "," + std::to_string(memory.total) + "," +
                            std::to_string(memory.used);
  common::log_line("CPU: " + cpu + "% Memory " + memory_text + "%");
  write_current(paths.data_file(kCpuCurrentFile), cpu);
  write_current(paths.data_file(kMemoryCurrentFile), memory_text);
}

void ParseSystem() {
  ParseSystem(SamplerSettings{default_paths(), kCpuWindow,
                              [](std::chrono::nanoseconds window) { std::this_thread::sleep_for(window); }});
}

}  // namespace loadscope
