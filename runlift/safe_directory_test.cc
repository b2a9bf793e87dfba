#include "runlift/safe_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace runlift {
namespace {

using test_support::TempDir;

constexpr uid_t kUser = 1000;
constexpr uid_t kOtherUser = 1001;

// The inode of what `fd` has open, to tell which directory was opened.
ino_t inode_of(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 ? status.st_ino : 0;
}
ino_t inode_of(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// A tree in which a user owns "logs" (as the web interface's user owns its
// log directory) and places links in it.
class SafeDirectoryTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give entries other owners";
    logs_ = dir_.path() + "/logs";
    target_ = dir_.path() + "/target";
    ASSERT_EQ(::mkdir(logs_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((logs_ + "/web").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(target_.c_str(), 0755), 0);
    ASSERT_EQ(::chown(logs_.c_str(), kUser, kUser), 0);
  }
  // A link at `path` holding `target`, owned by `owner`.
  void link(const std::string& target, const std::string& path, uid_t owner) {
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0);
  }

  TempDir dir_;
  std::string logs_;
  std::string target_;
};

TEST_F(SafeDirectoryTest, OpensPlainPathsAndLinksThatStayWithTheirOwner) {
  ASSERT_EQ(::mkdir((logs_ + "/own").c_str(), 0755), 0);
  ASSERT_EQ(::chown((logs_ + "/own").c_str(), kUser, kUser), 0);
  link("own", logs_ + "/relative", kUser);
  link(target_, dir_.path() + "/by-root", 0);
  const struct {
    std::string path;
    std::string opens;
  } cases[] = {
      {logs_ + "/web/", logs_ + "/web"},  // root's directory in the user's
      {logs_ + "//./web", logs_ + "/web"},
      {logs_ + "/relative/", logs_ + "/own"},  // the user's link to the user's directory
      {dir_.path() + "/by-root", target_},     // root's link in root's directory
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    SafeDirectory opened = open_directory_safely(c.path);
    ASSERT_EQ(opened.error, "");
    EXPECT_EQ(inode_of(opened.fd.get()), inode_of(c.opens));
  }
}

// The user who owns "logs" swaps "web" for a link: an absolute one leaves for
// a place root owns, a relative one climbs out through "..", and a link by
// another user or into another user's directory changes hands. Each is an
// unsafe transition and nothing is opened.
TEST_F(SafeDirectoryTest, RefusesLinksThatLeaveTheirOwnersPlaces) {
  ASSERT_EQ(::mkdir((logs_ + "/other").c_str(), 0755), 0);
  ASSERT_EQ(::chown((logs_ + "/other").c_str(), kOtherUser, kOtherUser), 0);
  link(target_, logs_ + "/absolute", kUser);
  link("../target", logs_ + "/climbing", kUser);
  link("web", logs_ + "/foreign", kOtherUser);
  link("other", logs_ + "/to-other", kUser);
  for (const char* name : {"absolute", "climbing", "foreign", "to-other"}) {
    SCOPED_TRACE(name);
    SafeDirectory opened = open_directory_safely(logs_ + "/" + name + "/");
    EXPECT_FALSE(opened.fd.valid());
    EXPECT_NE(opened.error.find("unsafe transition"), std::string::npos) << opened.error;
  }
}

TEST_F(SafeDirectoryTest, FailsOnMissingEntriesFilesAndLoops) {
  ASSERT_EQ(::close(::creat((dir_.path() + "/file").c_str(), 0644)), 0);
  link("loop", dir_.path() + "/loop", 0);
  for (const std::string& path :
       {dir_.path() + "/missing/", dir_.path() + "/file/", dir_.path() + "/loop/"}) {
    SCOPED_TRACE(path);
    SafeDirectory opened = open_directory_safely(path);
    EXPECT_FALSE(opened.fd.valid());
    EXPECT_TRUE(opened.error.starts_with("open " + path + ": ")) << opened.error;
  }
}

}  // namespace
}  // namespace runlift
