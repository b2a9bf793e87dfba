#include "loadscope/history/read_once_buffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace loadscope {
namespace {

// Whether none of the buffer's pages in [begin, end) is in memory.
bool none_in_memory(ReadOnceBuffer& buffer, std::size_t begin, std::size_t end) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> flags((end - begin + page - 1) / page);
  EXPECT_EQ(::mincore(buffer.data() + begin, end - begin, flags.data()), 0);
  for (unsigned char flag : flags) {
    if ((flag & 1) != 0) return false;
  }
  return true;
}

// Pages given back are out of memory and read as zeros; the others keep
// their bytes (whether they stay in memory is the system's choice).
TEST(ReadOnceBuffer, PagesBehindTheReaderAreGivenBackInSteps) {
  constexpr std::size_t kStep = ReadOnceBuffer::kReleaseStep;
  ReadOnceBuffer buffer(3 * kStep);
  std::memset(buffer.data(), 'x', 3 * kStep);
  auto bytes = [&](std::size_t begin, std::size_t end) { return buffer.view(end).substr(begin); };

  buffer.release_before(kStep - 1);  // less than a step: nothing yet
  EXPECT_EQ(bytes(0, 3 * kStep), std::string(3 * kStep, 'x'));

  // Up to a huge page boundary in memory, which lies within the step before the offset.
  const std::size_t offset = 2 * kStep + 100;
  const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::size_t boundary = ((start + offset) & ~std::uintptr_t{kStep - 1}) - start;
  ASSERT_GT(boundary, offset - kStep);
  buffer.release_before(offset);
  EXPECT_TRUE(none_in_memory(buffer, 0, boundary));
  EXPECT_EQ(bytes(boundary, 3 * kStep), std::string(3 * kStep - boundary, 'x'));
  EXPECT_EQ(bytes(0, boundary), std::string(boundary, '\0'));

  buffer.release_before(boundary + kStep / 2);  // less than a step further: nothing more
  EXPECT_EQ(bytes(boundary, 3 * kStep), std::string(3 * kStep - boundary, 'x'));
}

TEST(ReadOnceBuffer, MovedBufferOwnsTheMemoryAndAnEmptyOneNone) {
  ReadOnceBuffer empty(0);
  EXPECT_EQ(empty.data(), nullptr);
  ReadOnceBuffer first(4096);
  char* memory = first.data();
  ReadOnceBuffer second = std::move(first);
  EXPECT_EQ(second.data(), memory);
  EXPECT_EQ(first.data(), nullptr);
  second.data()[4095] = 'y';
  EXPECT_EQ(second.view(4096).back(), 'y');
}

}  // namespace
}  // namespace loadscope
