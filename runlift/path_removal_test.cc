/*
 * Exercises the scratch-path helpers on real entries in a temporary directory. Trees holding
 * links, a fifo, deep nesting and unwritable directories must go whole, while everything their
 * links point at stays. Single entries go unless they are real directories. New directories take
 * their mode from the umask, lose a set-group bit inherited from the parent, refuse anything
 * already in the way and name a foreign owner.
 */
#include "runlift/path_removal.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace runlift {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// lstat, so a link, dangling or not, counts as standing by itself, whatever its target.
bool stands(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

// An ASSERT here ends only this helper; the calling test goes on, with the failure recorded.
void make_link(const std::string& target, const std::string& link) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

// A directory outside the tree, with content that links inside the tree lead to.
void make_outside(const TempDir& dir) {
  write_file(dir / "outside/keep", "precious");
  write_file(dir / "outside/inner/keep", "precious too");
}

void expect_outside_intact(const TempDir& dir) {
  EXPECT_EQ(read_file(dir / "outside/keep"), "precious");
  EXPECT_EQ(read_file(dir / "outside/inner/keep"), "precious too");
}

TEST(RemoveTree, TakesATreeApartWithoutFollowingLinksInside) {
  TempDir dir;
  make_outside(dir);
  write_file(dir / "php/usr/bin/php7.4", "binary");
  write_file(dir / "php/.hidden", "x");
  write_file(dir / "php/usr/lib/a/b/c/d/file", "deep");
  // Links of each kind follow: absolute to a directory, relative to a directory, to a file, and
  // dangling.
  make_link(dir / "outside", dir / "php/dir_link");
  // Resolved from php/usr, this leads to dir/outside/inner.
  make_link("../../outside/inner", dir / "php/usr/relative_link");
  make_link(dir / "outside/keep", dir / "php/usr/bin/file_link");
  make_link(dir / "nowhere", dir / "php/dangling");
  // A fifo is no directory, so it must be unlinked as itself like any other such entry.
  ASSERT_EQ(::mkfifo((dir / "php/usr/fifo").c_str(), 0600), 0);

  EXPECT_EQ(remove_tree(dir / "php/"), "");
  EXPECT_FALSE(stands(dir / "php"));
  // None of the links inside the tree was followed: everything they led to is still there.
  expect_outside_intact(dir);
}

TEST(RemoveTree, ALinkAtTheTopGoesAndItsTargetStays) {
  TempDir dir;
  make_outside(dir);
  make_link(dir / "outside", dir / "php");
  // The trailing slash must not lead through the link.
  EXPECT_EQ(remove_tree(dir / "php/"), "");
  EXPECT_FALSE(stands(dir / "php"));
  expect_outside_intact(dir);

  // A dangling link at the top is removed as itself as well.
  make_link(dir / "nowhere", dir / "php");
  EXPECT_EQ(remove_tree(dir / "php/"), "");
  EXPECT_FALSE(stands(dir / "php"));
}

TEST(RemoveTree, AFileAtTheTopAndNothingAtAll) {
  TempDir dir;
  write_file(dir / "php", "a file");
  EXPECT_EQ(remove_tree(dir / "php/"), "");
  EXPECT_FALSE(stands(dir / "php"));
  // The second call finds nothing there and still reports success.
  EXPECT_EQ(remove_tree(dir / "php/"), "");
}

TEST(RemoveTree, ReadOnlyAndClosedDirectoriesAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may remove inside directories it cannot write";
  TempDir dir;
  write_file(dir / "php/read_only/file", "x");
  write_file(dir / "php/closed/sub/file", "x");
  ASSERT_EQ(::chmod((dir / "php/read_only").c_str(), 0555), 0);
  ASSERT_EQ(::chmod((dir / "php/closed").c_str(), 0), 0);
  // The top at 0500, closed at 0 and read_only at 0555 can be listed and emptied only with root's
  // override of permission bits.
  ASSERT_EQ(::chmod((dir / "php").c_str(), 0500), 0);
  EXPECT_EQ(remove_tree(dir / "php/"), "");
  EXPECT_FALSE(stands(dir / "php"));
}

// Makes `levels` directories "d" below `top`, each holding a file, and at
// the bottom a link to `outside`; through descriptors, as the paths of a
// deep tree are longer than the system takes.
void make_deep_tree(const std::string& top, int levels, const std::string& outside) {
  ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Each round leaves a file at the current level, makes d and moves the descriptor down, closing
  // the one above, so only one descriptor is open at a time.
  for (int i = 0; i < levels; ++i) {
    int file = ::openat(fd, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << i;
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0) << i;
    fd = next;
  }
  // The link at the bottom points outside the tree; it must be removed, not followed.
  ASSERT_EQ(::symlinkat(outside.c_str(), fd, "link"), 0);
  ::close(fd);
}

// Trees up to the depth held open at once and far beyond it (as another
// user can leave in /tmp) go whole; what their links lead to stays, and so
// does an entry of the name a moved-up directory would take first.
TEST(RemoveTree, TreesOfAnyDepthGoWhole) {
  // 255 levels stay within the limit; 257 put the deepest d past it, so it is moved up once; 3000
  // need repeated moves and passes over the top.
  for (int levels : {kMaxRemovalDepth - 1, kMaxRemovalDepth + 1, 3000}) {
    SCOPED_TRACE(levels);
    TempDir dir;
    make_outside(dir);
    make_deep_tree(dir / "php", levels, dir / "outside");
    // Takes, in the top directory itself, the name a move up tries first. RENAME_NOREPLACE keeps a
    // move from landing on it, and it is removed with the rest of php.
    write_file(dir / "php/.runlift-deep-1/file", "taken");
    EXPECT_EQ(remove_tree(dir / "php/"), "");
    EXPECT_FALSE(stands(dir / "php"));
    expect_outside_intact(dir);
  }
}

TEST(RemoveTree, RefusesDotNames) {
  TempDir dir;
  write_file(dir / "sub/file", "x");
  // A last name of ".." is refused before anything is touched, and "sub/./" trims to the last name
  // "." and is refused the same way.
  EXPECT_NE(remove_tree(dir / "sub/.."), "");
  EXPECT_NE(remove_tree(dir / "sub/./"), "");
  // The refusals left the file inside sub untouched.
  EXPECT_EQ(read_file(dir / "sub/file"), "x");
}

TEST(RemoveUnlessDirectory, RemovesEverythingButARealDirectory) {
  TempDir dir;
  make_outside(dir);

  write_file(dir / "archive", "partial download");
  EXPECT_EQ(remove_unless_directory(dir / "archive"), "");
  EXPECT_FALSE(stands(dir / "archive"));

  // The link goes; the file it named stays, as the final check shows.
  make_link(dir / "outside/keep", dir / "archive");
  EXPECT_EQ(remove_unless_directory(dir / "archive"), "");
  EXPECT_FALSE(stands(dir / "archive"));

  make_link(dir / "outside", dir / "archive");
  EXPECT_EQ(remove_unless_directory(dir / "archive"), "");
  EXPECT_FALSE(stands(dir / "archive"));

  make_link(dir / "nowhere", dir / "archive");
  EXPECT_EQ(remove_unless_directory(dir / "archive"), "");
  EXPECT_FALSE(stands(dir / "archive"));

  EXPECT_EQ(remove_unless_directory(dir / "archive"), "");  // nothing there

  // A real directory with content stays whole, and the call still succeeds.
  write_file(dir / "archive/inside", "x");
  EXPECT_EQ(remove_unless_directory(dir / "archive"), "");
  EXPECT_EQ(read_file(dir / "archive/inside"), "x");
  ASSERT_EQ(::mkdir((dir / "empty").c_str(), 0755), 0);
  EXPECT_EQ(remove_unless_directory(dir / "empty"), "");
  EXPECT_TRUE(stands(dir / "empty"));
  expect_outside_intact(dir);
}

TEST(CreateNewDirectory, ModeFollowsTheUmask) {
  TempDir dir;
  // 022 gives 0777 & ~022 = 0755, and 077 below gives 0700.
  mode_t saved = ::umask(022);
  EXPECT_EQ(create_new_directory(dir / "php/"), "");
  EXPECT_EQ(test_support::file_mode(dir / "php"), 0755);
  ::umask(077);
  EXPECT_EQ(create_new_directory(dir / "private"), "");
  EXPECT_EQ(test_support::file_mode(dir / "private"), 0700);
  ::umask(saved);
}

TEST(CreateNewDirectory, ClearsASetGroupBitFromTheParent) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "shared").c_str(), 0755), 0);
  // A directory made in a set-group parent inherits that bit on Linux, so the expected 0755 shows
  // it was cleared.
  ASSERT_EQ(::chmod((dir / "shared").c_str(), 02775), 0);
  mode_t saved = ::umask(022);
  EXPECT_EQ(create_new_directory(dir / "shared/php/"), "");
  ::umask(saved);
  EXPECT_EQ(test_support::file_mode(dir / "shared/php"), 0755);
}

TEST(CreateNewDirectory, FailsWhenAnythingStandsThere) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "existing").c_str(), 0755), 0);
  std::string error = create_new_directory(dir / "existing/");
  // The text names the path as given, trailing slash included, with the system's reason.
  EXPECT_NE(error.find(dir / "existing/"), std::string::npos) << error;
  EXPECT_NE(error.find("File exists"), std::string::npos) << error;

  make_link(dir / "nowhere", dir / "dangling");
  EXPECT_NE(create_new_directory(dir / "dangling/"), "");
  // mkdirat does not follow the dangling link, so nothing is created at its target.
  EXPECT_FALSE(stands(dir / "nowhere"));

  // A missing parent already fails when locate opens the directory above.
  EXPECT_NE(create_new_directory(dir / "missing/parent/php/"), "");
}

// Whatever another user left in the way is named with its owner, so that an
// admin knows whom to ask; root's own leftovers need no such note.
TEST(CreateNewDirectory, NamesAnotherUsersEntryInTheWayWithItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give entries other owners";
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "theirs").c_str(), 0755), 0);
  // The expected texts assume no account has uid 54321, so the owner shows as the number alone.
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 54321, 54321), 0);
  make_link(dir / "nowhere", dir / "their-link");
  ASSERT_EQ(::lchown((dir / "their-link").c_str(), 54321, 54321), 0);
  ASSERT_EQ(::mkdir((dir / "roots").c_str(), 0755), 0);

  std::string error = create_new_directory(dir / "theirs/");
  EXPECT_TRUE(error.ends_with("File exists (a directory owned by uid 54321)")) << error;
  error = create_new_directory(dir / "their-link/");
  EXPECT_TRUE(error.ends_with("File exists (a symbolic link owned by uid 54321)")) << error;
  error = create_new_directory(dir / "roots/");
  // Root's own directory gets no note: the text ends at the reason.
  EXPECT_TRUE(error.ends_with("File exists")) << error;
}

}  // namespace
}  // namespace runlift
