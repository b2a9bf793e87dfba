// Large buffers that are filled once and dropped (a whole history file, its
// decoded entries, its encoded form) cost a page fault per 4 KiB page as they
// are first touched; on a virtual machine that is most of the work for files of
// tens of megabytes. Asking for transparent huge pages turns 512 faults into one.
#pragma once

#include <cstddef>

namespace common {

// Advises the kernel to back the whole 2 MiB pages inside [data, data + size)
// with huge pages. Call it right after reserving a buffer, before filling it.
// Does nothing for smaller ranges or where the kernel does not support it.
void prefer_huge_pages(const void* data, std::size_t size);

}  // namespace common
