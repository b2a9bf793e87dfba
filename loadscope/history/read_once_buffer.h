// A buffer for bytes that are read once, front to back (a whole file being
// decoded): anonymous memory whose pages behind the reader can be given back
// to the system while the rest is still being read, so that what the reader
// builds from the bytes and the bytes not yet read never take more memory
// together than the larger of the two.
#pragma once

#include <cstddef>
#include <string_view>

namespace loadscope {

class ReadOnceBuffer {
 public:
  ReadOnceBuffer() = default;
  // Room for `size` bytes, not yet touched. Throws std::bad_alloc when the
  // memory cannot be had, as any allocation would.
  explicit ReadOnceBuffer(std::size_t size);
  ~ReadOnceBuffer();
  ReadOnceBuffer(ReadOnceBuffer&& other) noexcept;
  ReadOnceBuffer& operator=(ReadOnceBuffer&& other) noexcept;
  ReadOnceBuffer(const ReadOnceBuffer&) = delete;
  ReadOnceBuffer& operator=(const ReadOnceBuffer&) = delete;

  char* data() { return data_; }
  std::size_t size() const { return size_; }
  // The first `length` bytes, as filled by the caller.
  std::string_view view(std::size_t length) const { return {data_, length}; }
  // Gives back the pages before `offset` up to the last multiple of
  // kReleaseStep in memory (the huge page size; the buffer asks for huge
  // pages), once at least kReleaseStep bytes have been passed since the last
  // time; they must not be read again (they read as zeros).
  void release_before(std::size_t offset);

  static constexpr std::size_t kReleaseStep = std::size_t{2} << 20;

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t released_ = 0;  // bytes given back from the start
};

}  // namespace loadscope
