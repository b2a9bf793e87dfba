/*
 * Exercises the readers on a file spanning several 64 KiB chunks, a /proc file, failing opens, a
 * pipe whose writer stays open, and a descriptor with a moved position.
 */
#include "common/file_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace common {
namespace {

using test_support::TempDir;
using test_support::write_file;

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // Bytes cycle through 23 letters, a period that does not divide the chunk size, so bytes taken
  // from the wrong offset show as a different text.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

TEST(ReadFileAt, ReadsEveryByteWithinTheBound) {
  TempDir dir;
  // 204807 bytes: three full reads of 65536, one of 8199, then one returning 0.
  const std::string bytes = pattern(200 * 1024 + 7);  // several chunks
  write_file(dir / "f", bytes);
  struct Case {
    std::size_t most;
    std::size_t expected;
  } cases[] = {{SIZE_MAX, bytes.size()},
               {bytes.size() + 1, bytes.size()},
               {bytes.size(), bytes.size()},
               {70000, 70000},
               {5, 5},
               {0, 0}};
  // Bounds past the size stop at end of data. 70000 ends inside the second chunk, asking only 4464
  // bytes there, and 0 never reads.
  for (const Case& c : cases) {
    FileRead read = read_file_at(AT_FDCWD, dir / "f", {.most = c.most});
    EXPECT_TRUE(read.ok()) << c.most;
    EXPECT_EQ(read.bytes, bytes.substr(0, c.expected)) << c.most;
  }
}

TEST(ReadFileAt, ReadsProcFilesThatReportNoSize) {
  FileRead read = read_file_at(AT_FDCWD, "/proc/self/status");
  ASSERT_TRUE(read.ok());
  // The line feeds on both sides keep a longer pid that shares its first digits from matching.
  EXPECT_NE(read.bytes.find("\nPid:\t" + std::to_string(::getpid()) + "\n"), std::string::npos);
}

TEST(ReadFileAt, FailuresAreErrorNumbers) {
  TempDir dir;
  write_file(dir / "f", "bytes");
  ASSERT_EQ(::symlink((dir / "f").c_str(), (dir / "link").c_str()), 0);
  UniqueFd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(read_file_at(directory.get(), "missing").error, ENOENT);
  // O_NOFOLLOW turns the final symbolic link into ELOOP, while the same open without it reads the
  // target.
  EXPECT_EQ(read_file_at(directory.get(), "link", {}, O_NOFOLLOW).error, ELOOP);
  EXPECT_EQ(read_file_at(directory.get(), "link").bytes, "bytes");
  FileRead of_directory = read_file_at(AT_FDCWD, dir.path());
  // A directory opens read-only, so the EISDIR comes from the read, which leaves bytes empty.
  EXPECT_EQ(of_directory.error, EISDIR);
  EXPECT_TRUE(of_directory.bytes.empty());
}

// The writer keeps its end open: only the delimiters can end the read.
TEST(ReadToEnd, StopsOnceEnoughDelimitersAreRead) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd reader(ends[0]), writer(ends[1]);
  const std::string sent = "1 2 3 4 5 6 7";
  ASSERT_EQ(::write(writer.get(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  // Seven numbers hold six spaces: one read brings all 13 bytes, the count reaches 6, and the loop
  // ends instead of blocking on the open pipe.
  FileRead read = read_to_end(reader.get(), {.delimiter = ' ', .enough = 6});
  EXPECT_TRUE(read.ok());
  EXPECT_EQ(read.bytes, sent);
}

TEST(ReadStartInto, ReadsFromTheStartAndLeavesThePosition) {
  TempDir dir;
  const std::string bytes = pattern(100 * 1024);
  write_file(dir / "f", bytes);
  UniqueFd fd(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::lseek(fd.get(), 10, SEEK_SET), 10);
  std::string buffer(bytes.size() + 50, '\0');
  FilledBytes all = read_start_into(fd.get(), buffer.data(), buffer.size());
  EXPECT_EQ(all.error, 0);
  EXPECT_EQ(buffer.substr(0, all.length), bytes);
  FilledBytes some = read_start_into(fd.get(), buffer.data(), 3);
  EXPECT_EQ(some.length, 3u);
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 10);

  UniqueFd write_only(::open((dir / "f").c_str(), O_WRONLY | O_CLOEXEC));
  // pread on a write-only descriptor fails with EBADF, which is reported through error.
  EXPECT_EQ(read_start_into(write_only.get(), buffer.data(), buffer.size()).error, EBADF);
}

}  // namespace
}  // namespace common
