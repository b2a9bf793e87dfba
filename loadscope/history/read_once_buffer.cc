/*
 * Maps anonymous private memory for bytes read front to back and hands early pages back with
 * madvise, in runs ending on huge-page boundaries, as the reader passes them. Moving hands over
 * the mapping and empties the source, so exactly one object unmaps it.
 */
#include "loadscope/history/read_once_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

#include "common/huge_pages.h"

namespace loadscope {

ReadOnceBuffer::ReadOnceBuffer(std::size_t size) : size_(size) {
  if (size == 0) return;
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(memory);
  common::prefer_huge_pages(data_, size_);
}

ReadOnceBuffer::~ReadOnceBuffer() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

ReadOnceBuffer::ReadOnceBuffer(ReadOnceBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      released_(std::exchange(other.released_, 0)) {}

ReadOnceBuffer& ReadOnceBuffer::operator=(ReadOnceBuffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    released_ = std::exchange(other.released_, 0);
  }
  return *this;
}

void ReadOnceBuffer::release_before(std::size_t offset) {
  if (data_ == nullptr || offset > size_ || offset < released_ + kReleaseStep) return;
  // Up to a boundary of the system's huge pages (kReleaseStep), so that none
  // is split; the mapping itself starts on a page, and so does the range.
  const auto start = reinterpret_cast<std::uintptr_t>(data_);
  // Rounds the address of offset down to a kReleaseStep boundary: with data_ at 2 MiB + 4 KiB and
  // offset 3 MiB, the address rounds to 4 MiB and end is 2 MiB - 4 KiB, a whole number of pages
  // because the mapping starts on one.
  const std::size_t end = ((start + offset) & ~std::uintptr_t{kReleaseStep - 1}) - start;
  if (end <= released_) return;
  // released_ moves on only when madvise succeeds, so a failed call is tried again by a later one;
  // released pages of this private anonymous mapping read back as zeros.
  if (::madvise(data_ + released_, end - released_, MADV_DONTNEED) == 0) released_ = end;
}

}  // namespace loadscope
