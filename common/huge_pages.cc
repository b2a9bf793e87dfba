/*
 * Advises huge pages for the 2 MiB-aligned part of a buffer.
 */
#include "common/huge_pages.h"

#include <cstdint>
#include <sys/mman.h>

namespace common {
namespace {

constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;

}  // namespace

void prefer_huge_pages(const void* data, std::size_t size) {
  auto start = reinterpret_cast<std::uintptr_t>(data);
  // The start rounds up and the end down: 0x1F0000 with 5 MiB gives 0x200000 to 0x600000.
  std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  std::uintptr_t last = (start + size) & ~(kHugePage - 1);
  if (last <= first) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace common
