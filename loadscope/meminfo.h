// Memory figures from the kernel's "meminfo" file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace loadscope {

struct MemoryStats {
  std::uint64_t total = 0;   // MemTotal
  std::uint64_t used = 0;    // total - free - buffers - cached, never below 0
  double used_percent = 0;   // used / total * 100; NaN when total is 0
};

// Reads the "name: value kB" lines (a line with exactly one ':'). Missing
// names count 0. Nothing when MemTotal, MemFree, Buffers, Cached or
// SReclaimable holds something that is not a number of kB fitting 64 bits.
std::optional<MemoryStats> parse_meminfo(std::string_view meminfo);

// The figures of "<proc_root>/meminfo"; all 0 (and a NaN percentage) when the
// file cannot be read or parsed.
MemoryStats read_memory(const std::string& proc_root);

}  // namespace loadscope
