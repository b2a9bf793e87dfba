// parse_meminfo on any text: no crash, and when it gives figures, used never
// exceeds total and the percentage lies between 0 and 100 (NaN for a total
// of 0).
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz/check.h"
#include "loadscope/meminfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<loadscope::MemoryStats> stats = loadscope::parse_meminfo(fuzz::as_text(data, size));
  if (!stats) return 0;
  fuzz::check(stats->used <= stats->total, "used above total");
  fuzz::check(stats->total % 1024 == 0 && stats->used % 1024 == 0, "a byte count that is no whole kB");
  if (stats->total == 0) {
    fuzz::check(std::isnan(stats->used_percent), "a percentage of a total of 0");
  } else {
    fuzz::check(stats->used_percent >= 0 && stats->used_percent <= 100, "a percentage outside 0 to 100");
  }
  return 0;
}
