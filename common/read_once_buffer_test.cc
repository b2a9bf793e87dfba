#include "common/read_once_buffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace common {
namespace {

// Which of the buffer's pages in [begin, end) are in memory.
std::vector<bool> resident(ReadOnceBuffer& buffer, std::size_t begin, std::size_t end) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> flags((end - begin + page - 1) / page);
  EXPECT_EQ(::mincore(buffer.data() + begin, end - begin, flags.data()), 0);
  return std::vector<bool>(flags.begin(), flags.end());
}

bool all(const std::vector<bool>& flags, bool wanted) {
  for (bool flag : flags) {
    if ((flag & 1) != wanted) return false;
  }
  return true;
}

TEST(ReadOnceBuffer, PagesBehindTheReaderAreGivenBackInSteps) {
  constexpr std::size_t kStep = ReadOnceBuffer::kReleaseStep;
  ReadOnceBuffer buffer(3 * kStep);
  std::memset(buffer.data(), 'x', 3 * kStep);
  ASSERT_TRUE(all(resident(buffer, 0, 3 * kStep), true));

  buffer.release_before(kStep - 1);  // less than a step: nothing yet
  EXPECT_TRUE(all(resident(buffer, 0, kStep), true));

  // Up to a huge page boundary in memory, which lies within the step before the offset.
  const std::size_t offset = 2 * kStep + 100;
  const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::size_t boundary = ((start + offset) & ~std::uintptr_t{kStep - 1}) - start;
  ASSERT_GT(boundary, offset - kStep);
  buffer.release_before(offset);
  EXPECT_TRUE(all(resident(buffer, 0, boundary), false));
  EXPECT_TRUE(all(resident(buffer, boundary, 3 * kStep), true));
  EXPECT_EQ(buffer.view(3 * kStep).substr(boundary), std::string(3 * kStep - boundary, 'x'));

  buffer.release_before(boundary + kStep / 2);  // less than a step further: nothing more
  EXPECT_TRUE(all(resident(buffer, boundary, 3 * kStep), true));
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
}  // namespace common
