/*
 * Tests replace_file_atomically_at, which writes a name in an open directory so that a reader of
 * that name sees either the whole old file or the whole new one. Each test works in its own
 * TempDir, opens it as a directory descriptor and replaces a name inside it. It then checks the
 * content, mode and owner, and uses entries_in to check that no temporary file was left beside the
 * target. Content comes as one string, as pieces of text and ranges of open files, or from a
 * producer that writes in parts.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "common/unique_fd.h"
#include "tests/support/scratch_xfs.h"
#include "tests/support/temp_dir.h"

namespace common {
namespace {

using test_support::file_mode;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Counts every entry of `directory` except "." and "..", which directory_iterator never yields;
// hidden names count too, so a temporary file left behind raises the count.
size_t entries_in(const std::string& directory) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    count += !entry.path().empty();
  return count;
}

// The directory at `path`, open as the programs hold the directories they
// write in.
UniqueFd open_directory(const std::string& path) {
  // O_DIRECTORY makes the open refuse anything that is not a directory.
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

TEST(AtomicFile, NewFileGetsCreateModeLessUmask) {
  TempDir dir;
  UniqueFd directory = open_directory(dir.path());
  // The umask is set only around the call so that the expected mode is known: 0644 with 027 masked
  // off is 0640.
  mode_t old_mask = ::umask(027);
  EXPECT_EQ(replace_file_atomically_at(directory.get(), "new", "content", 0644), "");
  ::umask(old_mask);
  EXPECT_EQ(read_file(dir / "new"), "content");
  EXPECT_EQ(file_mode(dir / "new"), 0640);
  // One entry: the new file, with no temporary file left beside it.
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicFile, ExistingFileKeepsModeAndOwnerAndLosesOldBytes) {
  TempDir dir;
  // The old content is longer than the new, so any old bytes left past "short" would show in the
  // read.
  write_file(dir / "old", "a much longer earlier content");
  ASSERT_EQ(::chmod((dir / "old").c_str(), 0604), 0);
  // Only root may give a file to another user and group; as anyone else the owner checks are
  // skipped.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir / "old").c_str(), 1234, 5678), 0);
  }
  UniqueFd directory = open_directory(dir.path());
  EXPECT_EQ(replace_file_atomically_at(directory.get(), "old", "short", 0644), "");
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

// The directory removed while the writer holds it open.
TEST(AtomicFile, MissingDirectoryFailsAndCreatesNothing) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "absent").c_str(), 0755), 0);
  // The directory is opened and then removed, so the descriptor stays open while no entry can be
  // created through it.
  UniqueFd directory = open_directory(dir / "absent");
  ASSERT_EQ(::rmdir((dir / "absent").c_str()), 0);
  std::string error = replace_file_atomically_at(directory.get(), "file.array", "x", 0644);
  // The error text names the file that could not be written.
  EXPECT_NE(error.find("file.array"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

TEST(AtomicFile, ReadersSeeOldOrNewContentNeverAMix) {
  TempDir dir;
  // One MiB each, so that each write takes long enough for the reader to catch a partly written
  // file if the name ever showed one.
  const std::string old_content(1 << 20, 'o');
  const std::string new_content(1 << 20, 'n');
  write_file(dir / "f", old_content);
  UniqueFd directory = open_directory(dir.path());
  // The child writes through the directory descriptor it inherited, new content first, then
  // alternating; it ignores the results and leaves by _exit, so no exit handlers of the test
  // process run in it.
  pid_t child = ::fork();
  if (child == 0) {
    for (int i = 0; i < 50; ++i)
      replace_file_atomically_at(directory.get(), "f", i % 2 ? old_content : new_content, 0644);
    ::_exit(0);
  }
  int torn = 0;
  int status = 0;
  // The parent keeps reading while the child runs: WNOHANG makes waitpid return 0 while the child
  // is alive, and its pid once it has exited, which also reaps it.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    std::string seen = read_file(dir / "f");
    // A read that equals neither content counts as torn.
    torn += seen != old_content && seen != new_content;
  }
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

// Whatever stands at the name lends the new file nothing but what a regular
// file standing there has: its owner and permission bits, without set-id and
// sticky bits. A link (to a set-uid file, say) or a FIFO is replaced by a new
// file of the creation mode, owned by the writer; the link's target stays as
// it was, and a FIFO is never waited on.
TEST(AtomicFile, AttributesComeOnlyFromARegularFileStandingThere) {
  // Owners are set and checked only as root; otherwise each case checks the mode and content.
  const bool root = ::geteuid() == 0;
  // A regular file's mode loses its set-id and sticky bits (04755 gives 0755, 03640 gives 0640); a
  // link or FIFO leaves the creation mode 0644 less the umask 027, that is 0640.
  const struct {
    const char* name;
    const char* entry;  // "regular", "link" or "fifo"
    mode_t mode;        // of the regular file, or of the link's target
    mode_t expected;
    bool foreign_owner;  // the new file keeps 1234:5678 (when the test runs as root)
  } cases[] = {
      {"regular file", "regular", 0604, 0604, true},
      {"set-uid regular file", "regular", 04755, 0755, true},
      {"set-gid and sticky regular file", "regular", 03640, 0640, true},
      {"link to a set-uid file", "link", 04755, 0640, false},
      {"link to a private file", "link", 0600, 0640, false},
      {"FIFO", "fifo", 0600, 0640, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string at = dir / "f";
    std::string entry = c.entry;
    // For a link, the old file is made at "target" and "f" links to it; otherwise the old file
    // stands at "f" itself.
    std::string made = entry == "link" ? dir / "target" : at;
    if (entry == "fifo") {
      ASSERT_EQ(::mkfifo(at.c_str(), c.mode), 0);
    } else {
      write_file(made, "the old bytes");
      if (root) {
        ASSERT_EQ(::chown(made.c_str(), 1234, 5678), 0);
      }
      // chmod comes after chown, since chown of a regular file can clear its set-uid and set-gid
      // bits.
      ASSERT_EQ(::chmod(made.c_str(), c.mode), 0);
      if (entry == "link") {
        ASSERT_EQ(::symlink(made.c_str(), at.c_str()), 0);
      }
    }
    UniqueFd directory = open_directory(dir.path());
    mode_t old_mask = ::umask(027);
    EXPECT_EQ(replace_file_atomically_at(directory.get(), "f", "new", 0644), "");
    ::umask(old_mask);
    struct stat st;
    // lstat, not stat, so that a link still standing at "f" shows as a link and fails S_ISREG.
    ASSERT_EQ(::lstat(at.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.expected);
    EXPECT_EQ(read_file(at), "new");
    if (root) {
      // The new file keeps a regular file's owner; after a link or FIFO it belongs to the writer,
      // which is 0 when running as root.
      EXPECT_EQ(st.st_uid, c.foreign_owner ? 1234u : 0u);
      EXPECT_EQ(st.st_gid, c.foreign_owner ? 5678u : 0u);
    }
    if (entry == "link") {
      // Nothing was written through the link: the target keeps its bytes and its mode, set-uid bit
      // included.
      EXPECT_EQ(read_file(made), "the old bytes");
      EXPECT_EQ(file_mode(made), static_cast<int>(c.mode));
    }
  }
}

// A replacement removes what a writer killed between naming its temporary
// file and renaming it left, and leaves a live writer's alone.
TEST(AtomicFile, ReplacementRemovesTemporaryFilesOfGoneWriters) {
  TempDir dir;
  // Two names of the form used for temporary files of "f"; nothing locks the first, which holds 64
  // KiB.
  write_file(dir / ".f.tmp.99999.7", std::string(1 << 16, 'x'));
  write_file(dir / ".f.tmp.99999.8", "being written");
  // An exclusive flock on the second marks its writer as alive, and it lasts as long as `writer`
  // stays open, through the replacement.
  UniqueFd writer(::open((dir / ".f.tmp.99999.8").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);
  UniqueFd directory = open_directory(dir.path());
  EXPECT_EQ(replace_file_atomically_at(directory.get(), "f", "content", 0644), "");
  EXPECT_FALSE(std::filesystem::exists(dir / ".f.tmp.99999.7"));
  EXPECT_TRUE(std::filesystem::exists(dir / ".f.tmp.99999.8"));
  // The target and the locked temporary file remain.
  EXPECT_EQ(entries_in(dir.path()), 2u);
}

// The new content made of texts and ranges of open files, also of a file on
// another file system (where the kernel's file-to-file copy may refuse and
// another way is taken).
TEST(AtomicFile, PiecesOfTextAndOfOpenFiles) {
  TempDir dir;
  TempDir elsewhere;
  // /dev/shm is usually a tmpfs, so this source lies on another file system than the TempDir.
  const std::string shm = "/dev/shm/atomic_file_test." + std::to_string(::getpid());
  write_file(dir / "source", "0123456789");
  write_file(shm, "abcdefghij");
  write_file(dir / "target", "old");
  ASSERT_EQ(::chmod((dir / "target").c_str(), 0600), 0);
  int here = ::open((dir / "source").c_str(), O_RDONLY | O_CLOEXEC);
  int other = ::open(shm.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(here, 0);
  ASSERT_GE(other, 0);
  // Ranges are [start, end) offsets: (here, 2, 5) is "234", (other, 0, 10) is all of the shm file,
  // (here, 9, 9) is nothing and (here, 9, 10) is "9", which together give "<234|abcdefghij9>".
  const ContentPiece pieces[] = {
      ContentPiece::text("<"),         ContentPiece::range(here, 2, 5),
      ContentPiece::text("|"),         ContentPiece::range(other, 0, 10),
      ContentPiece::range(here, 9, 9), ContentPiece::range(here, 9, 10),
      ContentPiece::text(">"),
  };
  UniqueFd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory.valid());
  // The attributes read from the file at "target" carry its mode 0600, which the new file keeps in
  // place of the creation mode 0644.
  EXPECT_EQ(replace_file_atomically_at(directory.get(), "target", pieces, 0644,
                                       attributes_in_place(directory.get(), "target")),
            "");
  EXPECT_EQ(read_file(dir / "target"), "<234|abcdefghij9>");
  EXPECT_EQ(file_mode(dir / "target"), 0600);
  // "source" and "target" only: no temporary file was left.
  EXPECT_EQ(entries_in(dir.path()), 2u);

  // A source shorter than its range fails the whole replacement.
  const ContentPiece too_long[] = {ContentPiece::text("x"), ContentPiece::range(here, 5, 11)};
  // The range asks for bytes 5 to 10 of a 10-byte file, so the source ends one byte short.
  std::string error = replace_file_atomically_at(directory.get(), "target", too_long, 0644,
                                                 attributes_in_place(directory.get(), "target"));
  EXPECT_NE(error.find("the source ended early"), std::string::npos) << error;
  // The failed replacement left the earlier content in place.
  EXPECT_EQ(read_file(dir / "target"), "<234|abcdefghij9>");
  EXPECT_EQ(entries_in(dir.path()), 2u);
  ::close(here);
  ::close(other);
  ::unlink(shm.c_str());
}

TEST(AtomicFile, ContentProducedInParts) {
  TempDir dir;
  write_file(dir / "target", "old");
  ASSERT_EQ(::chmod((dir / "target").c_str(), 0600), 0);
  UniqueFd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory.valid());
  // The attributes are read anew at each call, so each replacement keeps them as they stand at
  // that moment.
  auto kept = [&] { return attributes_in_place(directory.get(), "target"); };
  const ContentProducer three_parts = [](const ContentOutput& output) {
    // Each call of `output` reports whether its part was taken, and the && chain stops at the
    // first refusal; an empty part adds nothing but still succeeds.
    return output("one,") && output("") && output("two,") && output(std::string(100000, 'x'));
  };
  EXPECT_EQ(replace_file_atomically_at(directory.get(), "target", three_parts, 0644, kept()), "");
  EXPECT_EQ(read_file(dir / "target"), "one,two," + std::string(100000, 'x'));
  EXPECT_EQ(file_mode(dir / "target"), 0600);

  // A producer that gives up, or throws, leaves the old file alone and nothing beside it.
  const std::string before = read_file(dir / "target");
  const ContentProducer gives_up = [](const ContentOutput& output) {
    // errno is cleared so the failure carries no error number; the test still expects a nonempty
    // error text.
    errno = 0;
    return output("partial") && false;
  };
  EXPECT_NE(replace_file_atomically_at(directory.get(), "target", gives_up, 0644, kept()), "");
  const ContentProducer throws = [](const ContentOutput& output) -> bool {
    output("partial");
    // The exception passes out of replace_file_atomically_at after one part has been given.
    throw std::bad_alloc();
  };
  EXPECT_THROW(replace_file_atomically_at(directory.get(), "target", throws, 0644, kept()),
               std::bad_alloc);
  EXPECT_EQ(read_file(dir / "target"), before);
  // Neither failure left a temporary file: only the target is in the directory.
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicFile, RangesShareTheSourcesBlocksWhereTheyLandAlike) {
  // Block sharing needs a file system that can share extents between files; ScratchXfs provides
  // one or gives the reason it cannot, and the test is then skipped.
  test_support::ScratchXfs xfs;
  if (!xfs.skip_reason().empty()) GTEST_SKIP() << xfs.skip_reason();
  const std::string dir = xfs.path();
  std::string source_bytes;
  // The text "0;1;2;..." grows until it is just past 4 MiB + 123 bytes, so the last block is
  // partial and no two blocks hold the same bytes.
  for (int i = 0; source_bytes.size() < (std::size_t{4} << 20) + 123; ++i)
    source_bytes += std::to_string(i) + ";";
  write_file(dir + "/source", source_bytes);
  UniqueFd source(::open((dir + "/source").c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(source.valid());
  ASSERT_TRUE(directory.valid());
  struct Case {
    const char* name;
    std::string head;  // before the range [4, end) of the source
    std::uint64_t least_shared;
    std::uint64_t most_shared;
  };
  // With a size just past 4 MiB + 123, size / 4096 is 1024 and whole_blocks is 1023 × 4096 =
  // 4190208: every block except the first, which holds the head text, and the partial last one.
  const std::uint64_t whole_blocks = (source_bytes.size() / 4096 - 1) * 4096;
  // With "HEAD", the range from offset 4 lands at offset 4 of the target, aligned to blocks
  // exactly as in the source, so its whole blocks can be shared; "HEADX" shifts it one byte, and
  // then no block can be shared.
  const Case cases[] = {
      {"the range where it stands in its source", "HEAD", whole_blocks, source_bytes.size()},
      {"the range one byte later", "HEADX", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ContentPiece pieces[] = {ContentPiece::text(c.head),
                                   ContentPiece::range(source.get(), 4, source_bytes.size()),
                                   ContentPiece::text("}")};
    // No attributes are kept; the target written by the first case is replaced by the second.
    ASSERT_EQ(replace_file_atomically_at(directory.get(), "target", pieces, 0644, std::nullopt),
              "");
    EXPECT_EQ(read_file(dir + "/target"), c.head + source_bytes.substr(4) + "}");
    const std::uint64_t shared = test_support::shared_bytes(dir + "/target");
    EXPECT_GE(shared, c.least_shared);
    EXPECT_LE(shared, c.most_shared);
  }
}

}  // namespace
}  // namespace common
