// parse_cpu_lines on any text, and busy_percentages on two readings (the
// input split at its first NUL byte): no crash, every CPU named "cpu...",
// and percentages between 0 and 100 wherever the counters are ordinary
// numbers.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz/check.h"
#include "loadscope/cpu_stat.h"

namespace {

// Finite and small enough that sums of them stay finite.
bool ordinary(const loadscope::CpuTimes& cpu) {
  for (double counter : {cpu.user, cpu.nice, cpu.system, cpu.idle, cpu.iowait, cpu.irq, cpu.softirq,
                         cpu.steal, cpu.guest, cpu.guest_nice}) {
    if (!std::isfinite(counter) || std::fabs(counter) > 1e300) return false;
  }
  return true;
}

std::vector<loadscope::CpuTimes> reading(std::string_view stat) {
  std::vector<loadscope::CpuTimes> cpus = loadscope::parse_cpu_lines(stat);
  for (const loadscope::CpuTimes& cpu : cpus) fuzz::check(cpu.name.starts_with("cpu"), "a CPU not named cpu...");
  return cpus;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::as_text(data, size);
  size_t nul = input.find('\0');
  std::vector<loadscope::CpuTimes> first = reading(input.substr(0, nul));
  std::vector<loadscope::CpuTimes> second =
      reading(nul == std::string_view::npos ? input : input.substr(nul + 1));

  std::optional<std::vector<double>> percentages = loadscope::busy_percentages(first, second);
  fuzz::check(percentages.has_value() == (first.size() == second.size()), "a measurement failed wrongly");
  if (!percentages) return 0;
  fuzz::check(percentages->size() == first.size(), "one percentage per CPU");
  for (size_t i = 0; i < first.size(); ++i) {
    if (!ordinary(first[i]) || !ordinary(second[i])) continue;
    double percent = (*percentages)[i];
    fuzz::check(percent >= 0 && percent <= 100, "a percentage outside 0 to 100");
  }
  return 0;
}
