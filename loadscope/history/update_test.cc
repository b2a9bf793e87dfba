#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "common/path_parts.h"
#include "common/unique_fd.h"
#include "loadscope/history/block_output.h"
#include "loadscope/history/days_bound.h"
#include "loadscope/history/edit.h"
#include "loadscope/history/history.h"
#include "loadscope/history/own_form_scan.h"
#include "serialized/serialize.h"
#include "serialized/unserialize.h"
#include "tests/support/history_in_memory.h"
#include "tests/support/php.h"
#include "tests/support/scratch_xfs.h"
#include "tests/support/temp_dir.h"

namespace loadscope {
namespace {

using test_support::MemorySource;
using test_support::read_file;
using test_support::TempDir;
using test_support::updated_history;
using test_support::write_file;

// The state of a daemon's updates: the layouts written are remembered.
HistoryState daemon_state() { return {std::nullopt, true}; }

// Updates the history at `path` as a sample does: through its directory,
// opened here, which the log names as the path's part before the file name.
void update_file(HistoryState& state, const std::string& path, const std::string& sample_text) {
  common::PathParts parts = common::split_path(path);
  common::UniqueFd directory(
      ::open(parts.directory_to_open().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory.valid()) << parts.directory_to_open();
  update_history(state, directory.get(), parts.directory, parts.name, sample_text);
}

std::string numbered(int from, int to, const std::string& value) {
  std::string entries;
  int count = 0;
  for (int key = from; key <= to; ++key, ++count) {
    std::string k = std::to_string(key);
    entries += "s:" + std::to_string(k.size()) + ":\"" + k +
               "\";s:" + std::to_string(value.size()) + ":\"" + value + "\";";
  }
  return "a:" + std::to_string(count) + ":{" + entries + "}";
}

TEST(UpdateHistory, StartingContentsAndTheResultingFile) {
  HistoryState state = daemon_state();
  struct Case {
    const char* name;
    const char* existing;  // nullptr: no file
    std::string expected;
  };
  const Case cases[] = {
      {"no file", nullptr, R"(a:1:{s:1:"1";s:4:"25.0";})"},
      {"empty file", "", R"(a:1:{s:1:"1";s:4:"25.0";})"},
      {"garbage", "this is not serialized", R"(a:1:{s:1:"1";s:4:"25.0";})"},
      {"empty array", "a:0:{}", R"(a:1:{s:1:"1";s:4:"25.0";})"},
      {"list", R"(a:2:{i:0;s:3:"1.0";i:1;s:3:"2.0";})", R"(a:1:{s:1:"1";s:4:"25.0";})"},
      {"single value", "i:5;", R"(a:1:{s:1:"1";s:4:"25.0";})"},
      {"nine entries", nullptr, ""},
      {"keys out of order, the later of two equal keys kept",
       R"(a:3:{s:1:"2";s:1:"a";s:1:"1";s:1:"b";s:1:"2";s:1:"c";})",
       R"(a:3:{s:1:"1";s:1:"b";s:1:"2";s:1:"c";s:1:"3";s:4:"25.0";})"},
      {"integer keys out of order, the next key's value replaced",
       R"(a:2:{i:3;s:1:"x";i:1;s:1:"y";})", R"(a:2:{s:1:"1";s:1:"y";s:1:"3";s:4:"25.0";})"},
      {"keys 2 and 3", R"(a:2:{s:1:"2";s:1:"a";s:1:"3";s:1:"b";})",
       R"(a:2:{s:1:"2";s:1:"a";s:1:"3";s:4:"25.0";})"},
      {"foreign values",
       R"(a:6:{s:1:"a";i:5;s:1:"b";b:1;s:1:"c";N;s:1:"d";d:1000000;s:1:"e";a:2:{s:1:"y";i:1;s:1:"x";b:0;}s:1:"f";a:2:{i:0;d:0.5;i:1;N;}})",
       R"(a:7:{s:1:"7";s:4:"25.0";s:1:"a";s:1:"5";s:1:"b";s:4:"true";s:1:"c";s:5:"<nil>";)"
       R"(s:1:"d";s:5:"1e+06";s:1:"e";s:16:"map[x:false y:1]";s:1:"f";s:11:"[0.5 <nil>]";})"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string existing = c.existing ? c.existing : "";
    std::string expected = c.expected;
    if (std::string(c.name) == "nine entries") {
      existing = numbered(1, 9, "1.0");
      // Key 10 sorts right after key 1.
      expected =
          R"(a:10:{s:1:"1";s:3:"1.0";s:2:"10";s:4:"25.0";)" + numbered(2, 9, "1.0").substr(5);
    }
    if (c.existing || !existing.empty()) write_file(dir / "HISTORY", existing);
    update_file(state, dir / "HISTORY", "25.0");
    EXPECT_EQ(read_file(dir / "HISTORY"), expected) << c.name;
  }
}

TEST(UpdateHistory, RewriteKeepsModeAndOwnerAndNewFilesFollowTheUmask) {
  HistoryState state = daemon_state();
  TempDir dir;
  write_file(dir / "kept", "a:0:{}");
  ASSERT_EQ(::chmod((dir / "kept").c_str(), 0600), 0);
  update_file(state, dir / "kept", "1.0");
  EXPECT_EQ(test_support::file_mode(dir / "kept"), 0600);
  mode_t old_mask = ::umask(027);
  update_file(state, dir / "new", "1.0");
  ::umask(old_mask);
  EXPECT_EQ(test_support::file_mode(dir / "new"), 0640);
}

// A history of many blocks in the form the update writes takes the fast
// way: the same bytes as the plain way, mode and owner kept, no other file.
TEST(UpdateHistory, LargeHistoryGetsTheGeneralWaysBytesAndKeepsModeAndOwner) {
  HistoryState state = daemon_state();
  TempDir dir;
  const std::string old_bytes = numbered(1, 50000, "12.5") + "\ntrailing";
  write_file(dir / "HISTORY", old_bytes);
  ASSERT_EQ(::chmod((dir / "HISTORY").c_str(), 0604), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir / "HISTORY").c_str(), 1234, 5678), 0);
  }
  update_file(state, dir / "HISTORY", "25.0");
  EXPECT_EQ(read_file(dir / "HISTORY"), updated_history(old_bytes, "25.0"));
  EXPECT_EQ(test_support::file_mode(dir / "HISTORY"), 0604);
  struct stat st;
  ASSERT_EQ(::stat((dir / "HISTORY").c_str(), &st), 0);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  EXPECT_EQ(test_support::run_shell("ls -A " + dir.path()).output, "HISTORY\n");
}

// Whatever stands at the history's name but a regular file counts as no
// history: a link's target is never read (nor copied into the new file,
// nor changed), a FIFO never waited on; the new file replaces the entry.
TEST(UpdateHistory, OnlyARegularFileStandingThereIsRead) {
  HistoryState state = daemon_state();
  const std::string secret = R"(a:1:{s:6:"passwd";s:8:"hunter22";})";
  const struct {
    const char* name;
    const char* entry;  // "link", "link to /dev/zero" or "fifo"
  } cases[] = {{"link to a history", "link"}, {"link to /dev/zero", "zero"}, {"FIFO", "fifo"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string entry = c.entry;
    write_file(dir / "secret", secret);
    ASSERT_EQ(::chmod((dir / "secret").c_str(), 04700), 0);
    if (entry == "link") {
      ASSERT_EQ(::symlink((dir / "secret").c_str(), (dir / "HISTORY").c_str()), 0);
    } else if (entry == "zero") {
      ASSERT_EQ(::symlink("/dev/zero", (dir / "HISTORY").c_str()), 0);
    } else {
      ASSERT_EQ(::mkfifo((dir / "HISTORY").c_str(), 0666), 0);
    }
    mode_t old_mask = ::umask(022);
    update_file(state, dir / "HISTORY", "25.0");
    ::umask(old_mask);
    EXPECT_EQ(read_file(dir / "HISTORY"), R"(a:1:{s:1:"1";s:4:"25.0";})");
    struct stat st;
    ASSERT_EQ(::lstat((dir / "HISTORY").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(read_file(dir / "secret"), secret);
    EXPECT_EQ(test_support::file_mode(dir / "secret"), 04700);
  }
}

// A file of another form is decoded whole; bytes from the first hole on
// are not read at all.
TEST(UpdateHistory, AnotherFormIsDecodedUpToTheFirstHole) {
  HistoryState state = daemon_state();
  TempDir dir;
  const std::string integer_keys = R"(a:1:{i:1;s:4:"12.5";})";
  const std::string two_entries = R"(a:2:{s:1:"1";s:4:"12.5";s:1:"2";s:4:"25.0";})";
  write_file(dir / "within", integer_keys);
  update_file(state, dir / "within", "25.0");
  EXPECT_EQ(read_file(dir / "within"), two_entries);

  write_file(dir / "sparse", integer_keys);
  ASSERT_EQ(::truncate((dir / "sparse").c_str(), std::int64_t{8} << 30), 0);
  update_file(state, dir / "sparse", "25.0");
  EXPECT_EQ(read_file(dir / "sparse"), two_entries);
}

// Files that cannot be an honest history, made small: a text whose length
// points into a hole of gigabytes, a hole inside the entries, a count that
// the bytes cannot hold, keys whose texts take more than the budget of the
// file's size. Each counts as undecodable and is replaced by a small file of
// one entry, without reading or writing the hole.
TEST(UpdateHistory, FilesNoHistoryCouldBeAreReplacedAtTheCostOfTheirBlocks) {
  HistoryState state = daemon_state();
  constexpr std::int64_t kHole = std::int64_t{3} << 30;
  const std::string own_entries = numbered(1, 3000, "12.5");
  std::string pairs_of_huge_doubles;
  for (int i = 0; i < 20000; ++i) pairs_of_huge_doubles += "d:1e308;N;";
  const struct {
    const char* name;
    std::string before_hole;
    std::string after_hole;  // nothing: no hole
    bool hole = true;
  } cases[] = {
      {"own form, a value's length across a hole", R"(a:1:{s:1:"1";s:3000000000:")", R"(";})"},
      {"another form, a value's length across a hole", R"(a:1:{i:1;s:3000000000:")", R"(";})"},
      {"own form, a hole inside the entries", own_entries.substr(0, 8192),
       own_entries.substr(8192)},
      {"a count the bytes cannot hold", "a:999999999:{" + std::string(1 << 20, 'x'), "", false},
      {"a count one larger than the entries", "a:3001:" + own_entries.substr(6), "", false},
      {"double keys whose texts pass the budget", "a:20000:{" + pairs_of_huge_doubles + "}", "",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "HISTORY";
    write_file(path, c.before_hole);
    if (c.hole) {
      // The bytes after the hole are written past it; the hole takes no block.
      int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      const off_t at = static_cast<off_t>(c.before_hole.size() + kHole);
      ASSERT_EQ(::pwrite(fd, c.after_hole.data(), c.after_hole.size(), at),
                static_cast<ssize_t>(c.after_hole.size()));
      ::close(fd);
    }
    update_file(state, path, "25.0");
    EXPECT_EQ(read_file(path), R"(a:1:{s:1:"1";s:4:"25.0";})");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_LT(st.st_blocks, 64);
  }
}

// Within the budget every file is decoded as unserialize decodes it: keys
// of doubles (written out in plain decimal, however much longer that is
// than their encoding), and keys and values of any length.
TEST(UpdateHistory, DoubleKeysAndLongTextsAreDecoded) {
  HistoryState state = daemon_state();
  const std::string long_value(3600, '9');
  const std::string long_key(9000, 'k');
  const std::string tiny_double(std::string("0.") + std::string(309, '0') + "1");
  const struct {
    const char* name;
    std::string content;
    std::string expected;
  } cases[] = {
      {"double keys", R"(a:2:{d:1.5;s:1:"x";d:1e20;s:1:"y";})",
       R"(a:3:{s:3:"1.5";s:1:"x";s:21:"100000000000000000000";s:1:"y";s:1:"3";s:4:"25.0";})"},
      {"a value of 3600 bytes in a file of 11 KB",
       R"(a:1:{s:1:"1";s:3600:")" + long_value + R"(";})" + std::string(7400, '\n'),
       R"(a:2:{s:1:"1";s:3600:")" + long_value + R"(";s:1:"2";s:4:"25.0";})"},
      {"a key of 9000 bytes", R"(a:1:{s:9000:")" + long_key + R"(";s:4:"12.5";})",
       R"(a:2:{s:1:"2";s:4:"25.0";s:9000:")" + long_key + R"(";s:4:"12.5";})"},
      {"a tiny double key", R"(a:1:{d:1e-310;s:4:"12.5";})",
       "a:2:{s:" + std::to_string(tiny_double.size()) + ":\"" + tiny_double +
           R"(";s:4:"12.5";s:1:"2";s:4:"25.0";})"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "HISTORY", c.content);
    update_file(state, dir / "HISTORY", "25.0");
    EXPECT_EQ(read_file(dir / "HISTORY"), c.expected) << c.name;
    EXPECT_EQ(read_file(dir / "HISTORY"), updated_history(c.content, "25.0")) << c.name;
  }
}

// The status of the file at `path`, for telling one write from the next.
struct stat status_of(const std::string& path) {
  struct stat status = {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status;
}

// Writes `bytes` into the file at `path` in place (same inode), as PHP's
// file_put_contents does, until its change time differs from `before`'s:
// the file system's clock ticks coarsely, and a write within the tick of
// the update's own is the case times cannot tell (remembered_layout.h).
void write_in_place_after(const std::string& path, const std::string& bytes,
                          const struct stat& before) {
  for (;;) {
    write_file(path, bytes);
    struct stat now = status_of(path);
    ASSERT_EQ(now.st_ino, before.st_ino);
    if (now.st_ctim.tv_sec != before.st_ctim.tv_sec ||
        now.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
      return;
    }
  }
}

TEST(UpdateHistory, AFileChangedSinceTheUpdateWroteItIsReadAgain) {
  HistoryState state = daemon_state();
  TempDir dir;
  const std::string path = dir / "HISTORY";
  std::string expected;
  auto sample = [&](const std::string& value, const char* step) {
    expected = updated_history(read_file(path), value);
    update_file(state, path, value);
    ASSERT_EQ(read_file(path), expected) << step;
  };
  // The update's own files, one after the other, across 9 and 99 entries.
  for (int i = 0; i < 120; ++i) sample(i % 2 == 0 ? "12.5" : "100.0", "own");
  // Replaced by another file (another inode), here of the same size.
  std::string replacement = numbered(1, 100, "9.9");
  ASSERT_LT(replacement.size(), read_file(path).size());
  replacement.resize(read_file(path).size(), ' ');
  write_file(dir / "other", replacement);
  ASSERT_EQ(::rename((dir / "other").c_str(), path.c_str()), 0);
  sample("1.0", "replaced");
  sample("2.0", "own after the replacement");
  // Written in place, larger and then of the same size.
  write_in_place_after(path, numbered(1, 200, "5.5"), status_of(path));
  sample("3.0", "written in place");
  const std::string same_size = numbered(1, 201, "6.6");
  ASSERT_EQ(same_size.size(), read_file(path).size());
  write_in_place_after(path, same_size, status_of(path));
  sample("4.0", "written in place, same size");
  // A foreign form in place; then the update's own form again.
  write_in_place_after(path, R"(a:2:{s:1:"2";s:1:"a";s:1:"3";s:1:"b";})", status_of(path));
  sample("5.0", "keys 2 and 3");
  sample("6.0", "keys 2 and 3 again");
  write_in_place_after(path, numbered(1, 5, "7.7"), status_of(path));
  sample("7.0", "keys 1 to 5 in place");
  sample("8.0", "own after keys 1 to 5");
  // A value the update cannot remember, then its own again.
  sample("1234567890", "a long value");
  sample("9.0", "after a long value");
  // Removed.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  sample("10.0", "removed");
  EXPECT_EQ(read_file(path), R"(a:1:{s:1:"1";s:4:"10.0";})");
}

// On ext4 with 128-byte inodes, whose time stamps tick once a second, the
// owner of a history (uid 33 owns the data directory on the appliance)
// rewrites it in place right after an update, with the same size: inode,
// size and times all read as the update left them. The next update still
// reads the file and gives the plain way's bytes, which PHP reads.
TEST(UpdateHistory, ASameSizeRewriteByTheOwnerWithinTheTickIsReadAgain) {
  HistoryState state = daemon_state();
  test_support::ScratchCoarseExt4 ext4;
  if (!ext4.skip_reason().empty()) GTEST_SKIP() << ext4.skip_reason();
  const std::string path = ext4.path() + "/HISTORY";
  serialized::Array twenty;
  for (int key = 1; key <= 20; ++key)
    twenty.insert_or_assign(std::to_string(key), std::string("12.5"));
  // In the form the update writes, so that every update below could take
  // the layout it remembers of the file it wrote.
  write_file(path, serialized::serialize(twenty, false));
  ASSERT_EQ(::chown(path.c_str(), 33, 33), 0);
  update_file(state, path, "25.0");
  bool unnoticed = false;
  for (int attempt = 0; attempt < 1000 && !unnoticed; ++attempt) {
    update_file(state, path, "25.0");
    const struct stat written = status_of(path);
    // The same entries, the first value a byte shorter and the last a byte
    // longer: the new key's place moves by a byte.
    auto decoded = serialized::unserialize(read_file(path));
    const auto* entries = std::get_if<serialized::KeyedArray>(&decoded.value.data);
    ASSERT_NE(entries, nullptr);
    serialized::Array rewritten;
    for (const auto& [key, value] : *entries)
      rewritten.insert_or_assign(key, std::get<std::string>(value.data));
    rewritten.insert_or_assign("1", std::string("2.5"));
    rewritten.insert_or_assign("9", std::string("12.55"));
    const std::string bytes = serialized::serialize(rewritten, false);
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(written.st_size));
    // In place, as the owner's PHP would write it (who writes does not
    // matter to the file system, only that the inode stays).
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    const struct stat now = status_of(path);
    unnoticed = now.st_ino == written.st_ino && now.st_size == written.st_size &&
                now.st_mtim.tv_sec == written.st_mtim.tv_sec &&
                now.st_mtim.tv_nsec == written.st_mtim.tv_nsec &&
                now.st_ctim.tv_sec == written.st_ctim.tv_sec &&
                now.st_ctim.tv_nsec == written.st_ctim.tv_nsec;
  }
  ASSERT_TRUE(unnoticed) << "no rewrite fell within the tick of the update's write";
  const std::string expected = updated_history(read_file(path), "30.0");
  update_file(state, path, "30.0");
  EXPECT_EQ(read_file(path), expected);
  auto php = test_support::run_php("$a = unserialize(file_get_contents('" + path +
                                   "')); echo count($a), ' ', $a[1];");
  EXPECT_EQ(php.output.substr(php.output.find(' ')), " 2.5");
}

TEST(UpdateHistory, WhereBlocksAreSharedTheFileIsTheSameAndSharesTheUnmovedPart) {
  HistoryState state = daemon_state();
  test_support::ScratchXfs xfs;
  if (!xfs.skip_reason().empty()) GTEST_SKIP() << xfs.skip_reason();
  const std::string path = xfs.path() + "/HISTORY";
  const std::string before = xfs.path() + "/before";
  serialized::Array history;
  for (int key = 1; key <= 60000; ++key)
    history.insert_or_assign(std::to_string(key), std::string(key % 3 == 0 ? "100.0" : "7.5"));
  write_file(path, serialized::serialize(history, false));
  // Key 60001 goes after all of 1... and 5..., a good part into the file:
  // the blocks before it stay where they are and can be shared.
  for (const char* value : {"1.0", "22.5", "100.0"}) {
    SCOPED_TRACE(value);
    const std::string old_bytes = read_file(path);
    // The old file stays while the new one is looked at, so that the
    // blocks they share show as shared.
    ::unlink(before.c_str());
    ASSERT_EQ(::link(path.c_str(), before.c_str()), 0);
    update_file(state, path, value);
    const std::string new_bytes = read_file(path);
    ASSERT_EQ(new_bytes, updated_history(old_bytes, value));
    EXPECT_GE(test_support::shared_bytes(path), new_bytes.size() / 2);
  }
}

TEST(UpdateHistory, PastTheBoundTheOldestGoAndTheRestAreRenumbered) {
  HistoryState state = daemon_state();
  TempDir dir;
  const std::string path = dir / "HISTORY";
  const std::uint64_t bound = 30;  // keeps 27 of 31
  state.most_entries = bound;
  // The model: the values, oldest first; keys are their places from 1.
  std::vector<std::string> values;
  for (int sample = 1; sample <= 75; ++sample) {
    const std::string value = std::to_string(sample) + ".5";
    values.push_back(value);
    if (values.size() > bound) values.erase(values.begin(), values.end() - 27);
    update_file(state, path, value);
    serialized::Array expected;
    for (std::size_t i = 0; i < values.size(); ++i)
      expected.insert_or_assign(std::to_string(i + 1), values[i]);
    ASSERT_EQ(read_file(path), serialized::serialize(expected, false)) << sample;
  }
  // PHP reads keys 1..n with the newest sample last.
  auto php = test_support::run_php("$a = unserialize(file_get_contents('" + path +
                                   "')); echo count($a), ' ', $a[1], ' ', $a[count($a)];");
  EXPECT_EQ(php.output, std::to_string(values.size()) + " " + values.front() + " 75.5");

  // Keys that stand for no number count as the oldest; a history of
  // another form is trimmed the same way. The new key is 4 (three entries
  // + 1): its number is below key 10's, but the new sample is the newest.
  write_file(path, R"(a:3:{s:1:"1";s:1:"a";s:1:"x";s:1:"b";s:2:"10";s:1:"c";})");
  state.most_entries = 3;
  update_file(state, path, "new");
  EXPECT_EQ(read_file(path), R"(a:3:{s:1:"1";s:1:"a";s:1:"2";s:1:"c";s:1:"3";s:3:"new";})");
  // Within the bound nothing goes.
  state.most_entries = 4;
  update_file(state, path, "more");
  EXPECT_EQ(read_file(path),
            R"(a:4:{s:1:"1";s:1:"a";s:1:"2";s:1:"c";s:1:"3";s:3:"new";s:1:"4";s:4:"more";})");
}

// A day of samples keyed 100001 to 108640 and a bound of one day: the
// trimmed history keeps the newest entries by number, and the new sample,
// whose key (8641) is below all of theirs, as its last entry.
TEST(UpdateHistory, TheTrimKeepsTheNewSampleLast) {
  HistoryState state = daemon_state();
  TempDir dir;
  const std::string path = dir / "HISTORY";
  serialized::Array old;
  for (int key = 100001; key <= 108640; ++key)
    old.insert_or_assign(std::to_string(key), std::to_string(key) + ".5");
  write_file(path, serialized::serialize(old, false));
  state.most_entries = kSamplesPerDay;
  update_file(state, path, "25.0");
  const std::uint64_t kept = entries_kept_when_trimmed(kSamplesPerDay);
  ASSERT_EQ(kept, 7776u);
  serialized::Array expected;
  for (std::uint64_t key = 1; key < kept; ++key)
    expected.insert_or_assign(std::to_string(key),
                              std::to_string(108640 - (kept - 1) + key) + ".5");
  expected.insert_or_assign(std::to_string(kept), std::string("25.0"));
  EXPECT_EQ(read_file(path), serialized::serialize(expected, false));
}

// Past the days bound, a history in the daemon's own form is trimmed
// without decoding it, to the plain way's bytes; a history the own form's
// trim does not take (long values, keys that are not exactly 1..n) is
// trimmed the plain way, to the same bytes as the model.
TEST(UpdateHistory, TheOwnFormIsTrimmedAsThePlainWayTrimsIt) {
  auto own_form = [](std::uint64_t n, const std::string& value) {
    serialized::Array history;
    for (std::uint64_t key = 1; key <= n; ++key)
      history.insert_or_assign(std::to_string(key), value + std::to_string(key % 7));
    return serialized::serialize(history, false);
  };
  const struct {
    std::uint64_t bound;
    std::string content;
  } cases[] = {
      {10, own_form(9, "1.")},
      {10, own_form(10, "1.")},
      {10, own_form(11, "1.")},
      {10, own_form(25, "100.0000")},
      {100, own_form(99, "7.")},
      {100, own_form(100, "NaN")},
      {1000, own_form(4321, "59.02")},
      {30, own_form(30, "123456789")},
      {30, own_form(30, "1234567890")},
      {3, R"(a:3:{s:1:"1";s:1:"a";s:1:"2";s:1:"b";s:1:"4";s:1:"c";})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 60));
    for (bool remember : {false, true}) {
      TempDir dir;
      HistoryState state{c.bound, remember};
      write_file(dir / "HISTORY", c.content);
      update_file(state, dir / "HISTORY", "25.0");
      const std::string expected = updated_history(c.content, "25.0", c.bound);
      ASSERT_EQ(read_file(dir / "HISTORY"), expected);
      // And the next sample, from what was written.
      update_file(state, dir / "HISTORY", "26.0");
      EXPECT_EQ(read_file(dir / "HISTORY"), updated_history(expected, "26.0", c.bound));
    }
  }
}

// 10,800,000 entries in the daemon's own form (270 MB, more than a
// decoder capped at 256 MiB took), made at test time, and a bound of two
// years: the newest entries are kept, renumbered from 1, the new sample last.
TEST(UpdateHistory, ALongHistoryIsTrimmedToItsNewestEntries) {
  TempDir dir;
  const std::string path = dir / "HISTORY";
  const std::uint64_t n = 10800000;
  auto value_of = [](std::uint64_t key) {
    return std::to_string(key % 1000 / 10) + "." + std::to_string(key % 10);
  };
  {
    std::ofstream out(path, std::ios::binary);
    out << "a:" << n << ":{";
    for_each_key_in_byte_order(n, [&](std::uint64_t key) {
      const std::string k = std::to_string(key), v = value_of(key);
      out << "s:" << k.size() << ":\"" << k << "\";s:" << v.size() << ":\"" << v << "\";";
    });
    out << "}";
  }
  struct stat before = status_of(path);
  ASSERT_GT(before.st_size, std::int64_t{256} << 20);
  HistoryState state{730 * kSamplesPerDay, false};
  update_file(state, path, "25.0");
  const std::uint64_t kept = entries_kept_when_trimmed(730 * kSamplesPerDay);
  const std::string written = read_file(path);
  EXPECT_EQ(written.substr(0, 3 + std::to_string(kept).size()), "a:" + std::to_string(kept) + ":");
  // Where each key stands in the written file, and its value.
  auto value_at = [&](std::uint64_t key) {
    MemorySource source(written);
    std::optional<TextArrayLayout> layout =
        scan_text_array(source, [&](std::uint64_t) { return std::to_string(key); });
    if (!layout || !layout->key_found) return std::string("(missing)");
    const std::string part =
        written.substr(layout->value_begin, layout->value_end - layout->value_begin);
    return part.substr(part.find('"') + 1, part.size() - part.find('"') - 3);
  };
  EXPECT_EQ(value_at(1), value_of(n - kept + 2));
  EXPECT_EQ(value_at(kept / 2), value_of(n - kept + 1 + kept / 2));
  EXPECT_EQ(value_at(kept - 1), value_of(n));
  EXPECT_EQ(value_at(kept), "25.0");
  EXPECT_EQ(value_at(kept + 1), "(missing)");
}

// The data directory removed while the sampler holds it open.
TEST(UpdateHistory, MissingDirectoryIsIgnoredAndNotCreated) {
  HistoryState state = daemon_state();
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "absent").c_str(), 0755), 0);
  common::UniqueFd directory(::open((dir / "absent").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory.valid());
  ASSERT_EQ(::rmdir((dir / "absent").c_str()), 0);
  update_history(state, directory.get(), dir / "absent/", "HISTORY", "1.0");
  EXPECT_EQ(test_support::file_mode(dir / "absent"), -1);
}

TEST(UpdateHistory, TwoProcessesAtOnceLoseNoEntry) {
  HistoryState state = daemon_state();
  TempDir dir;
  const int per_process = 200;
  pid_t children[2];
  for (pid_t& child : children) {
    child = ::fork();
    if (child == 0) {
      for (int i = 0; i < per_process; ++i)
        update_file(state, dir / "HISTORY", std::to_string(::getpid()));
      ::_exit(0);
    }
  }
  for (pid_t child : children) {
    int status;
    ::waitpid(child, &status, 0);
  }
  auto decoded = serialized::unserialize(read_file(dir / "HISTORY"));
  const auto* history = std::get_if<serialized::KeyedArray>(&decoded.value.data);
  ASSERT_NE(history, nullptr);
  ASSERT_EQ(history->size(), 2u * per_process);
  for (int key = 1; key <= 2 * per_process; ++key) {
    EXPECT_NE(history->find(std::to_string(key)), nullptr) << key;
  }
  // PHP reads the same file as 400 entries.
  auto php = test_support::run_php("echo count(unserialize(file_get_contents('" + dir / "HISTORY" +
                                   "')));");
  EXPECT_EQ(php.output, "400");
}

}  // namespace
}  // namespace loadscope
