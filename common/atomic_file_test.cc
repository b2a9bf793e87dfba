#include "common/atomic_file.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace common {
namespace {

using test_support::file_mode;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

size_t entries_in(const std::string& directory) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) count += !entry.path().empty();
  return count;
}

TEST(AtomicFile, NewFileGetsCreateModeLessUmask) {
  TempDir dir;
  mode_t old_mask = ::umask(027);
  EXPECT_EQ(replace_file_atomically(dir / "new", "content", 0644), "");
  ::umask(old_mask);
  EXPECT_EQ(read_file(dir / "new"), "content");
  EXPECT_EQ(file_mode(dir / "new"), 0640);
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicFile, ExistingFileKeepsModeAndOwnerAndLosesOldBytes) {
  TempDir dir;
  write_file(dir / "old", "a much longer earlier content");
  ASSERT_EQ(::chmod((dir / "old").c_str(), 0604), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir / "old").c_str(), 1234, 5678), 0);
  }
  EXPECT_EQ(replace_file_atomically(dir / "old", "short", 0644), "");
  EXPECT_EQ(read_file(dir / "old"), "short");
  EXPECT_EQ(file_mode(dir / "old"), 0604);
  if (::geteuid() == 0) {
    struct stat st;
    ASSERT_EQ(::stat((dir / "old").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicFile, MissingDirectoryFailsAndCreatesNothing) {
  TempDir dir;
  std::string error = replace_file_atomically(dir / "absent/file", "x", 0644);
  EXPECT_NE(error.find(dir / "absent/file"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

TEST(AtomicFile, ReadersSeeOldOrNewContentNeverAMix) {
  TempDir dir;
  const std::string old_content(1 << 20, 'o');
  const std::string new_content(1 << 20, 'n');
  write_file(dir / "f", old_content);
  pid_t child = ::fork();
  if (child == 0) {
    for (int i = 0; i < 50; ++i) replace_file_atomically(dir / "f", i % 2 ? old_content : new_content, 0644);
    ::_exit(0);
  }
  int torn = 0;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    std::string seen = read_file(dir / "f");
    torn += seen != old_content && seen != new_content;
  }
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

// The new content made of texts and ranges of open files, also of a file on
// another file system (where the kernel's file-to-file copy may refuse and
// another way is taken).
TEST(AtomicFile, PiecesOfTextAndOfOpenFiles) {
  TempDir dir;
  TempDir elsewhere;
  const std::string shm = "/dev/shm/atomic_file_test." + std::to_string(::getpid());
  write_file(dir / "source", "0123456789");
  write_file(shm, "abcdefghij");
  write_file(dir / "target", "old");
  ASSERT_EQ(::chmod((dir / "target").c_str(), 0600), 0);
  int here = ::open((dir / "source").c_str(), O_RDONLY | O_CLOEXEC);
  int other = ::open(shm.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(here, 0);
  ASSERT_GE(other, 0);
  const ContentPiece pieces[] = {
      ContentPiece::text("<"),           ContentPiece::range(here, 2, 5),
      ContentPiece::text("|"),           ContentPiece::range(other, 0, 10),
      ContentPiece::range(here, 9, 9),   ContentPiece::range(here, 9, 10),
      ContentPiece::text(">"),
  };
  EXPECT_EQ(replace_file_atomically(dir / "target", pieces, 0644), "");
  EXPECT_EQ(read_file(dir / "target"), "<234|abcdefghij9>");
  EXPECT_EQ(file_mode(dir / "target"), 0600);
  EXPECT_EQ(entries_in(dir.path()), 2u);

  // A source shorter than its range fails the whole replacement.
  const ContentPiece too_long[] = {ContentPiece::text("x"), ContentPiece::range(here, 5, 11)};
  std::string error = replace_file_atomically(dir / "target", too_long, 0644);
  EXPECT_NE(error.find("the source ended early"), std::string::npos) << error;
  EXPECT_EQ(read_file(dir / "target"), "<234|abcdefghij9>");
  EXPECT_EQ(entries_in(dir.path()), 2u);
  ::close(here);
  ::close(other);
  ::unlink(shm.c_str());
}

}  // namespace
}  // namespace common
