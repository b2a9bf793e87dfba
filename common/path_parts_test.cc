/*
 * Checks split_path, both joins and last_path_element on paths with no slash, a trailing slash,
 * doubled slashes, spaces, or nothing at all.
 */
#include "common/path_parts.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(PathParts, DirectoryUpToTheLastSlashAndTheName) {
  const struct {
    const char* path;
    const char* directory;
    const char* name;
    const char* to_open;
  } cases[] = {
      {"/etc/orvanesuite/DASHBOARD_CPU_MAP", "/etc/orvanesuite/", "DASHBOARD_CPU_MAP",
       "/etc/orvanesuite/"},
      {"/f", "/", "f", "/"},
      {"f", "", "f", "."},
      {"a/b/", "a/b/", "", "a/b/"},
      {"", "", "", "."},
      {"dir//f", "dir//", "f", "dir//"},
  };
  for (const auto& c : cases) {
    PathParts parts = split_path(c.path);
    EXPECT_EQ(parts.directory, c.directory) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
    // An empty directory opens as ".", so a bare name or an empty path resolves in the working
    // directory.
    EXPECT_EQ(parts.directory_to_open(), c.to_open) << c.path;
  }
}

TEST(PathParts, JoinsADirectoryAndAName) {
  EXPECT_EQ(join_path("/etc/orvanesuite", "cpu.array"), "/etc/orvanesuite/cpu.array");
  // join_path keeps the doubled slash, and an empty directory turns the name into an absolute
  // path.
  EXPECT_EQ(join_path("/tmp/", "7.40.tar.gz"), "/tmp//7.40.tar.gz");
  EXPECT_EQ(join_path("", "f"), "/f");
  EXPECT_EQ(join_path("a b", "c d"), "a b/c d");
  EXPECT_EQ(join_path_single_slash("/etc/orvanesuite", "cpu.array"), "/etc/orvanesuite/cpu.array");
  EXPECT_EQ(join_path_single_slash("/etc/orvanesuite/", "cpu.array"), "/etc/orvanesuite/cpu.array");
  EXPECT_EQ(join_path_single_slash("/", "f"), "/f");
  EXPECT_EQ(join_path_single_slash("", "f"), "f");
  for (const char* path : {"/etc/orvanesuite/ps_mem.array", "f", "/f", "a//b"}) {
    PathParts parts = split_path(path);
    // The split keeps the last slash in the directory, so joining with join_path_single_slash
    // restores each path, "a//b" included.
    EXPECT_EQ(join_path_single_slash(parts.directory, parts.name), path);
  }
}

TEST(PathParts, LastElementLeavesOutTrailingSlashes) {
  // Spaces are ordinary characters: only the last slash counts, so a command line gives what
  // follows that slash.
  EXPECT_EQ(last_path_element("/usr/bin/php7.4 /usr/share/x/exec.php"), "exec.php");
  EXPECT_EQ(last_path_element("/a b/c d//"), "c d");
  EXPECT_EQ(last_path_element("//"), "/");
  EXPECT_EQ(last_path_element("/"), "/");
  EXPECT_EQ(last_path_element("/x"), "x");
  EXPECT_EQ(last_path_element("x"), "x");
  EXPECT_EQ(last_path_element(""), "");
}

}  // namespace
}  // namespace common
