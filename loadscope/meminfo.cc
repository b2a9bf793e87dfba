/*
 * Turns the kernel's meminfo text into total and used memory: parse_meminfo collects five named kB
 * figures into Figures, converts each to bytes, and derives used memory and its percentage.
 * read_memory feeds it the file under a given proc root and falls back to zero figures with a NaN
 * percentage.
 */
#include "loadscope/meminfo.h"

#include <algorithm>
#include <limits>

#include "common/digits.h"
#include "common/text.h"
#include "loadscope/unix.h"

namespace loadscope {
namespace {

constexpr std::uint64_t kBytesPerKilobyte = 1024;

struct Figures {
  std::uint64_t total = 0, free = 0, buffers = 0, cached = 0, reclaimable = 0;

  // Other names give nullptr, so their lines are skipped; a name seen twice keeps its later value.
  std::uint64_t* find(std::string_view name) {
    if (name == "MemTotal") return &total;
    if (name == "MemFree") return &free;
    if (name == "Buffers") return &buffers;
    if (name == "Cached") return &cached;
    if (name == "SReclaimable") return &reclaimable;
    return nullptr;
  }
};

std::string remove_all(std::string_view text, std::string_view unwanted) {
  std::string out;
  size_t start = 0, found;
  while ((found = text.find(unwanted, start)) != std::string_view::npos) {
    out.append(text.substr(start, found - start));
    start = found + unwanted.size();
  }
  out.append(text.substr(start));
  return out;
}

// "2048 kB" becomes 2048 * 1024 = 2097152 bytes; a count above the largest uint64 divided by 1024
// is refused rather than wrapped.
bool parse_bytes(std::string_view value, std::uint64_t* bytes) {
  std::string digits = remove_all(value, " kB");
  std::optional<std::uint64_t> kilobytes = common::parse_digits<std::uint64_t>(digits);
  if (!kilobytes) return false;
  if (*kilobytes > std::numeric_limits<std::uint64_t>::max() / kBytesPerKilobyte) return false;
  *bytes = *kilobytes * kBytesPerKilobyte;
  return true;
}

}  // namespace

std::optional<MemoryStats> parse_meminfo(std::string_view meminfo) {
  Figures figures;
  for (std::string_view line : common::split_lines(meminfo)) {
    // A line with no colon, or with more than one, is skipped.
    if (std::count(line.begin(), line.end(), ':') != 1) continue;
    size_t colon = line.find(':');
    std::uint64_t* figure = figures.find(common::trim_space(line.substr(0, colon)));
    if (figure == nullptr) continue;
    // One bad figure among the five discards the whole parse.
    if (!parse_bytes(common::trim_space(line.substr(colon + 1)), figure)) return std::nullopt;
  }
  MemoryStats stats;
  stats.total = figures.total;
  // Added step by step so that no sum wraps around: used stays at 0 when the
  // parts exceed the total.
  std::uint64_t remaining = figures.total;
  // With total 8000, free 3000, buffers 1000 and cached 5000, remaining goes 5000, 4000, then 0.
  for (std::uint64_t part : {figures.free, figures.buffers, figures.cached, figures.reclaimable}) {
    remaining -= std::min(remaining, part);
  }
  stats.used = remaining;
  // A total of 0 gives 0/0, a NaN percentage.
  stats.used_percent = static_cast<double>(stats.used) / static_cast<double>(stats.total) * 100;
  return stats;
}

MemoryStats read_memory(const std::string& proc_root) {
  std::optional<MemoryStats> stats = parse_meminfo(file_get_contents(proc_root + "/meminfo"));
  if (stats) return *stats;
  MemoryStats unreadable;
  unreadable.used_percent = std::numeric_limits<double>::quiet_NaN();
  return unreadable;
}

}  // namespace loadscope
