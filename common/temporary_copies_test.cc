/*
 * Tests which entry names count as a name's temporaries, that only unlocked regular files of that
 * form are removed, and that the throttled variant looks at each directory and name at most once
 * per interval in one process.
 */
#include "common/temporary_copies.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "common/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace common {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

TEST(TemporaryCopies, NamesOfTheirOwnForm) {
  EXPECT_TRUE(is_temporary_of(temporary_name("DASHBOARD_CPU_MAP"), "DASHBOARD_CPU_MAP"));
  // The counter in temporary_name makes two names from one process differ.
  EXPECT_NE(temporary_name("f"), temporary_name("f"));
  const struct {
    const char* entry;
    bool temporary;
  } cases[] = {
      {".f.tmp.123.0", true},  {".f.tmp.1.99", true},   {"f", false},
      {".f.tmp.123", false},   {".f.tmp.123.", false},  {".f.tmp..0", false},
      {".f.tmp.12a.0", false}, {".f.tmp.1.0.1", false}, {".g.tmp.1.0", false},
      {".ff.tmp.1.0", false},  {"f.tmp.1.0", false},    {".f.tmp.1.0~", false},
  };
  // The cases check each part of the form: the leading dot, the exact name ("ff" and "g" fail),
  // the ".tmp." mark, and two non-empty digit runs with nothing after.
  for (const auto& c : cases) EXPECT_EQ(is_temporary_of(c.entry, "f"), c.temporary) << c.entry;
}

// Only what a gone writer left is removed: its own name form, a regular file
// standing there, nobody holding it locked.
TEST(TemporaryCopies, RemovesOnlyUnlockedTemporaryFilesOfTheName) {
  TempDir dir;
  write_file(dir / ".f.tmp.111.0", "left by a killed writer");
  write_file(dir / ".f.tmp.222.3", "a writer at work");
  write_file(dir / ".g.tmp.111.0", "another file's");
  write_file(dir / ".f.tmp.x.0", "not of the form");
  write_file(dir / "f", "the file itself");
  write_file(dir / "target", "a link's target");
  // A symlink of the temporary form must be neither followed nor removed, so the target's content
  // is checked afterwards.
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / ".f.tmp.333.0").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / ".f.tmp.444.0").c_str(), 0600), 0);
  UniqueFd writer(::open((dir / ".f.tmp.222.3").c_str(), O_RDONLY | O_CLOEXEC));
  // LOCK_EX held on this descriptor stands in for a writer at work, so the cleanup's attempt to
  // lock its own opening of the file fails.
  ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);

  UniqueFd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  remove_abandoned_temporaries(directory.get(), "f");

  EXPECT_FALSE(std::filesystem::exists(dir / ".f.tmp.111.0"));
  for (const char* kept : {".f.tmp.222.3", ".g.tmp.111.0", ".f.tmp.x.0", "f", "target"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / kept)) << kept;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir / ".f.tmp.333.0"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir / ".f.tmp.444.0"));
  EXPECT_EQ(read_file(dir / "target"), "a link's target");

  // Once its writer is gone, the second one goes too.
  writer.reset();
  remove_abandoned_temporaries(directory.get(), "f");
  EXPECT_FALSE(std::filesystem::exists(dir / ".f.tmp.222.3"));
}

// A process looks once per interval for each directory and name: a second
// look within a minute lists nothing; another name or directory is looked at.
TEST(TemporaryCopies, LooksOncePerIntervalForEachDirectoryAndName) {
  TempDir dir;
  TempDir other;
  UniqueFd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  UniqueFd other_directory(::open(other.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  write_file(dir / ".f.tmp.111.0", "left behind");
  // No earlier look is recorded for this directory and name, so the first call lists and removes.
  remove_abandoned_temporaries_now_and_then(directory.get(), "f");
  EXPECT_FALSE(std::filesystem::exists(dir / ".f.tmp.111.0"));

  write_file(dir / ".f.tmp.111.1", "left behind later");
  write_file(dir / ".g.tmp.111.0", "another name's");
  write_file(other / ".f.tmp.111.0", "another directory's");
  remove_abandoned_temporaries_now_and_then(directory.get(), "f");
  remove_abandoned_temporaries_now_and_then(directory.get(), "g");
  remove_abandoned_temporaries_now_and_then(other_directory.get(), "f");
  // The second look for "f" in dir falls within kTemporaryCleanupInterval and returns before
  // listing, while the other name and directory have keys of their own.
  EXPECT_TRUE(std::filesystem::exists(dir / ".f.tmp.111.1")) << "looked at again within a minute";
  EXPECT_FALSE(std::filesystem::exists(dir / ".g.tmp.111.0"));
  EXPECT_FALSE(std::filesystem::exists(other / ".f.tmp.111.0"));
}

}  // namespace
}  // namespace common
