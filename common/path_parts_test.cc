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
    EXPECT_EQ(parts.directory_to_open(), c.to_open) << c.path;
  }
}

}  // namespace
}  // namespace common
