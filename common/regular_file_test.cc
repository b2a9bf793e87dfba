/*
 * Checks open_regular_at and lookup_failure against each kind of entry a name can hold. The
 * table-driven test builds one entry per case in a fresh TempDir with make_entry, opens it
 * relative to a directory descriptor, and checks the lookup, that a descriptor exists only with
 * kRegular, its flags, and that a link's target is never created or changed. The other tests check
 * that the status describes the opened file when the name is resolved from AT_FDCWD, and which
 * reason text each failure gives.
 */
#include "common/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace common {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// What stands at the name, made in `dir` before the open.
enum class Entry {
  kNothing,
  kRegular,
  kLinkToRegular,
  // A link to a character device, so a followed open would reach a device instead of stopping at
  // the link.
  kLinkToZero,
  // With O_CREAT a followed open would create "nowhere", which the table test checks never
  // appears.
  kDanglingLink,
  kFifo,
  kDirectory
};

// Always places the entry at dir/"name"; kLinkToRegular also writes "target" beside it for the
// link to point at.
void make_entry(const TempDir& dir, Entry entry) {
  const std::string at = dir / "name";
  switch (entry) {
    case Entry::kNothing:
      break;
    case Entry::kRegular:
      write_file(at, "own bytes");
      break;
    case Entry::kLinkToRegular:
      write_file(dir / "target", "the target's bytes");
      ASSERT_EQ(::symlink((dir / "target").c_str(), at.c_str()), 0);
      break;
    case Entry::kLinkToZero:
      ASSERT_EQ(::symlink("/dev/zero", at.c_str()), 0);
      break;
    case Entry::kDanglingLink:
      ASSERT_EQ(::symlink((dir / "nowhere").c_str(), at.c_str()), 0);
      break;
    case Entry::kFifo:
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
      break;
    case Entry::kDirectory:
      ASSERT_EQ(::mkdir(at.c_str(), 0700), 0);
      break;
  }
}

// Every kind of entry, opened for reading, for writing and for creating:
// only a regular file standing there opens, and nothing blocks (a FIFO
// without a writer or reader would hold a plain open forever).
TEST(OpenRegularAt, OnlyARegularFileStandingThereOpens) {
  const struct {
    const char* name;
    Entry entry;
    int flags;
    FileLookup lookup;
  } cases[] = {
      {"regular, read", Entry::kRegular, O_RDONLY, FileLookup::kRegular},
      {"regular, append", Entry::kRegular, O_WRONLY | O_APPEND, FileLookup::kRegular},
      {"nothing, read", Entry::kNothing, O_RDONLY, FileLookup::kMissing},
      {"nothing, create", Entry::kNothing, O_RDWR | O_CREAT, FileLookup::kRegular},
      {"link to a file, read", Entry::kLinkToRegular, O_RDONLY, FileLookup::kNotRegular},
      {"link to a file, create", Entry::kLinkToRegular, O_RDWR | O_CREAT, FileLookup::kNotRegular},
      {"link to /dev/zero, read", Entry::kLinkToZero, O_RDONLY, FileLookup::kNotRegular},
      {"dangling link, create", Entry::kDanglingLink, O_WRONLY | O_CREAT, FileLookup::kNotRegular},
      {"FIFO, read", Entry::kFifo, O_RDONLY, FileLookup::kNotRegular},
      {"FIFO, write", Entry::kFifo, O_WRONLY | O_APPEND, FileLookup::kNotRegular},
      {"FIFO, read and write", Entry::kFifo, O_RDWR | O_CREAT, FileLookup::kNotRegular},
      {"directory, read", Entry::kDirectory, O_RDONLY, FileLookup::kNotRegular},
      {"directory, write", Entry::kDirectory, O_WRONLY | O_CREAT, FileLookup::kNotRegular},
      {"regular, status only", Entry::kRegular, O_PATH, FileLookup::kRegular},
      {"link to a file, status only", Entry::kLinkToRegular, O_PATH, FileLookup::kNotRegular},
      {"FIFO, status only", Entry::kFifo, O_PATH, FileLookup::kNotRegular},
  };
  // A fresh TempDir per case keeps one case's entry from standing in the next case's way.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_entry(dir, c.entry);
    UniqueFd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(directory.valid());
    // The mode 0600 counts only where O_CREAT creates the file, as in "nothing, create".
    RegularFile file = open_regular_at(directory.get(), "name", c.flags, 0600);
    EXPECT_EQ(file.lookup, c.lookup) << lookup_failure(file);
    EXPECT_EQ(file.fd.valid(), c.lookup == FileLookup::kRegular);
    if (file.fd.valid()) {
      EXPECT_TRUE(S_ISREG(file.status.st_mode));
      int flags = ::fcntl(file.fd.get(), F_GETFL);
      // open_regular_at opens with O_NONBLOCK so a FIFO cannot block, then clears it once the file
      // proves regular.
      EXPECT_EQ(flags & O_NONBLOCK, 0) << "O_NONBLOCK is cleared again";
      EXPECT_EQ(flags & O_PATH, c.flags & O_PATH);
      EXPECT_NE(::fcntl(file.fd.get(), F_GETFD) & FD_CLOEXEC, 0);
    }
    // A link's target is neither created nor changed.
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    // Its bytes stay unchanged even with O_CREAT, since the open refuses the link itself.
    if (c.entry == Entry::kLinkToRegular) {
      EXPECT_EQ(read_file(dir / "target"), "the target's bytes");
    }
  }
}

TEST(OpenRegularAt, StatusIsTheOpenFilesAndPathsWorkFromTheWorkingDirectory) {
  TempDir dir;
  write_file(dir / "file", "12345");
  ASSERT_EQ(::chmod((dir / "file").c_str(), 0640), 0);
  RegularFile file = open_regular_at(AT_FDCWD, dir / "file", O_RDONLY);
  ASSERT_EQ(file.lookup, FileLookup::kRegular);
  EXPECT_EQ(file.status.st_size, 5);
  // Masking with 07777 drops the file type bits of st_mode and leaves the permission bits set by
  // chmod.
  EXPECT_EQ(file.status.st_mode & 07777, 0640u);
  char bytes[8];
  // Asking for 8 bytes returns all 5, showing the descriptor reads the file whose size the status
  // gave.
  EXPECT_EQ(::read(file.fd.get(), bytes, sizeof bytes), 5);
}

TEST(OpenRegularAt, FailureTexts) {
  TempDir dir;
  ASSERT_EQ(::symlink("/etc/passwd", (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // O_NOFOLLOW refuses the link with ELOOP, which gets its own text.
  EXPECT_EQ(lookup_failure(open_regular_at(AT_FDCWD, dir / "link", O_RDONLY)),
            "a symbolic link, not followed");
  // The FIFO opens at once for reading, fstat shows it is not regular and error stays 0, giving
  // the generic text.
  EXPECT_EQ(lookup_failure(open_regular_at(AT_FDCWD, dir / "fifo", O_RDONLY)),
            "not a regular file");
  // ENOENT leaves error set, so the text is the system's own for it.
  EXPECT_EQ(lookup_failure(open_regular_at(AT_FDCWD, dir / "missing", O_RDONLY)),
            "No such file or directory");
}

}  // namespace
}  // namespace common
