/*
 * Builds a temporary tree holding a file, links to a file and to a directory, a dangling link, a
 * self-link and a fifo, then checks each path against both predicates.
 */
#include "runlift/file_tests.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace runlift {
namespace {

TEST(FileTests, FollowLinksAndTellFilesFromDirectories) {
  test_support::TempDir dir;
  test_support::write_file(dir / "dir/file", "x");
  ASSERT_EQ(::symlink((dir / "dir/file").c_str(), (dir / "file_link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "dir").c_str(), (dir / "dir_link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  // The relative target resolves to this link itself, so stat fails with too many levels of links
  // and both answers are false.
  ASSERT_EQ(::symlink("loop", (dir / "loop").c_str()), 0);
  // A pipe is not a directory, so is_file counts it as a file.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  struct Case {
    std::string path;
    bool file;
    bool directory;
  };
  // A path below a regular file fails stat with ENOTDIR, and the empty path fails too.
  const Case cases[] = {
      {dir / "dir/file", true, false},
      {dir / "file_link", true, false},
      {dir / "fifo", true, false},
      {"/dev/null", true, false},
      {dir / "dir", false, true},
      {dir / "dir_link", false, true},
      {dir / "dir/", false, true},
      {dir / "dangling", false, false},
      {dir / "loop", false, false},
      {dir / "missing", false, false},
      {dir / "dir/file/below", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_file(c.path), c.file) << c.path;
    EXPECT_EQ(is_directory(c.path), c.directory) << c.path;
  }
}

}  // namespace
}  // namespace runlift
