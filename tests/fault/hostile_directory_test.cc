// A data directory that a less trusted user owns (uid 33, the web
// interface's user), who places links, FIFOs, set-id files and sparse files
// at the dashboard's names and races the samples; and links at the pid file
// and the log, which only root could place. Whatever is placed, a sample
// ends, reads and copies nothing but regular files standing in the
// directory, and gives a new file no owner, mode or set-id bit it did not
// find on a regular file standing there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "loadscope/history/history.h"
#include "loadscope/history/update_lock.h"
#include "loadscope/paths.h"
#include "tests/support/fault_support.h"

namespace fault {
namespace {

using namespace test_support;

using namespace std::chrono_literals;

constexpr uid_t kOwner = 33;
constexpr const char* kSecretFile = "/root/secret";
constexpr const char* kSecretWord = "hunter22";
const std::string kSecret = R"(a:1:{s:6:"passwd";s:8:"hunter22";})";
// One entry under the key 1, whatever the length of its text (a CPU text of
// 100.0 on a busy machine, a memory percentage of 10 or more).
const std::string kOneEntry = R"(a:1:{s:1:"1";s:)";

std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

// `argv` run as the directory's owner, without any of root's groups.
std::vector<std::string> as_owner(std::vector<std::string> argv) {
  std::vector<std::string> full = {"/usr/bin/setpriv",     "--reuid",
                                   std::to_string(kOwner), "--regid",
                                   std::to_string(kOwner), "--clear-groups"};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

std::string in_data(const std::string& name) { return dashboard_path(name); }

// The state letter of /proc/<pid>/stat ('T' once stopped).
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

class FaultHostileDirectory : public test_support::ThrowawayRootTest {
 protected:
  void SetUp() override {
    test_support::ThrowawayRootTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(root.make_directory(loadscope::kDataDirectory));
    test_support::RunResult owned = root.run({"/bin/chown", "33:33", loadscope::kDataDirectory});
    ASSERT_EQ(owned.exit_status, 0) << owned.describe();
    ASSERT_TRUE(root.write_file(kSecretFile, kSecret, 0600));
  }

  // Runs `script` in the data directory as its owner.
  void as_owner_in_data(const std::string& script) {
    test_support::RunResult result =
        root.run(as_owner(sh("cd " + std::string(loadscope::kDataDirectory) + " && " + script)));
    ASSERT_EQ(result.exit_status, 0) << script << ": " << result.describe();
  }

  // One `loadscope -run`, waited for to its end (the time-out only keeps a
  // hanging sample from holding up the tests), under fault_tool's measure of
  // its peak memory.
  test_support::RunResult sample(long* peak_kib = nullptr) {
    test_support::RunResult result = root.run({test_support::built_program("fault_tool"), "peak",
                                               test_support::built_program("loadscope"), "-run"},
                                              {.timeout = 120s});
    EXPECT_FALSE(result.timed_out) << "the sample never ended";
    EXPECT_EQ(result.exit_status, 0) << result.describe();
    size_t at = result.err.rfind("peak ");
    if (peak_kib != nullptr)
      *peak_kib = at == std::string::npos ? -1 : std::stol(result.err.substr(at + 5));
    return result;
  }

  // Empties the data directory, lets its owner run `placed` there, then takes
  // one sample, whose peak memory must stay under `peak_limit_kib`.
  void sample_after_placing(const std::string& placed, long peak_limit_kib) {
    for (const std::string& name : names()) ASSERT_TRUE(root.remove(in_data(name)));
    as_owner_in_data(placed);
    long peak_kib = -1;
    sample(&peak_kib);
    EXPECT_GT(peak_kib, 0);
    EXPECT_LT(peak_kib, peak_limit_kib);
  }

  // The names in the data directory.
  std::vector<std::string> names() {
    test_support::RunResult listing = root.run({"/bin/ls", "-A", loadscope::kDataDirectory});
    std::vector<std::string> found;
    std::istringstream lines(listing.out);
    for (std::string name; std::getline(lines, name);) found.push_back(name);
    return found;
  }

  // Regular files of the data directory that hold the secret word.
  std::vector<std::string> regular_files_holding_the_secret() {
    std::vector<std::string> holding;
    for (const std::string& name : names()) {
      std::optional<struct stat> status = root.file_status(in_data(name));
      if (!status || !S_ISREG(status->st_mode)) continue;
      if (root.read_file(in_data(name)).value_or("").find(kSecretWord) != std::string::npos) {
        holding.push_back(name);
      }
    }
    return holding;
  }

  void expect_secret_untouched() {
    EXPECT_EQ(root.read_file(kSecretFile), kSecret);
    std::optional<struct stat> status = root.file_status(kSecretFile);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->st_mode & 07777, 0600u);
    EXPECT_EQ(status->st_uid, 0u);
  }

  // The file at `name` is a regular file of `uid` and `mode` holding one entry.
  void expect_fresh_history(const std::string& name) {
    std::optional<struct stat> status = root.file_status(in_data(name));
    ASSERT_TRUE(status.has_value()) << name;
    EXPECT_TRUE(S_ISREG(status->st_mode)) << name;
    EXPECT_EQ(status->st_uid, 0u) << name;
    EXPECT_EQ(status->st_mode & 07777, 0644u) << name;
    EXPECT_TRUE(root.read_file(in_data(name)).value_or("").starts_with(kOneEntry)) << name;
  }
};

// Links to a root-only file holding a serialized keyed array: neither
// history copies its content, and both are rewritten as new files of root.
TEST_F(FaultHostileDirectory, LinksToARootOnlyFileAreNotRead) {
  as_owner_in_data(std::string("ln -s ") + kSecretFile + " DASHBOARD_CPU_MAP && ln -s " +
                   kSecretFile + " DASHBOARD_CPU_MEM");
  test_support::RunResult result = sample();
  EXPECT_EQ(result.out.find(kSecretWord), std::string::npos) << result.out;
  EXPECT_EQ(regular_files_holding_the_secret(), std::vector<std::string>{});
  expect_fresh_history(loadscope::kCpuHistoryFile);
  expect_fresh_history(loadscope::kMemoryHistoryFile);
  expect_secret_untouched();
}

// The owner swaps a link to the root-only file with a history of its own,
// as fast as it can, while samples run: no sample, whichever it opens,
// ever copies the secret into a file of the directory.
TEST_F(FaultHostileDirectory, ALinkSwappedWithTheHistoryNeverLeaksTheSecret) {
  const int samples = iterations(6, 100);
  as_owner_in_data(std::string("printf '%s' '") + R"(a:1:{s:1:"1";s:4:"12.5";})" +
                   "' > DASHBOARD_CPU_MAP && ln -s " + kSecretFile + " bait");
  test_support::RootProcess swapper =
      root.start(as_owner({test_support::built_program("fault_tool"), "swap",
                           loadscope::kDataDirectory, "DASHBOARD_CPU_MAP", "bait"}));
  long leaked = 0;
  for (int round = 0; round < samples && !HasFatalFailure(); ++round) {
    test_support::RunResult result = sample();
    // Stopped while the files are looked at, so that no name changes kind
    // between the look and the read.
    swapper.kill(SIGSTOP);
    ASSERT_TRUE(wait_until([&] { return process_state(swapper.pid()) == 'T'; }))
        << "the swapper did not stop (" << process_state(swapper.pid()) << ")";
    std::vector<std::string> holding = regular_files_holding_the_secret();
    if (!holding.empty() || result.out.find(kSecretWord) != std::string::npos) ++leaked;
    EXPECT_EQ(holding, std::vector<std::string>{}) << "sample " << round;
    swapper.kill(SIGCONT);
  }
  EXPECT_TRUE(swapper.running()) << "the swapper ended: " << swapper.err();
  swapper.kill(SIGKILL);
  swapper.wait();
  record_summary("link to a root-only file swapped with the CPU history", samples, leaked,
                 "samples that copied the secret into the data directory");
  EXPECT_EQ(leaked, 0);
  expect_secret_untouched();
}

// A FIFO, a link to /dev/zero and sparse files of 8 GB at the dashboard's
// names: the sample ends (it opens nothing that blocks and reads nothing
// endless), its memory stays that of an ordinary sample, and each is
// replaced by a new file.
TEST_F(FaultHostileDirectory, FifosDevicesAndSparseFilesNeitherHangNorGrowTheSample) {
  const struct {
    const char* name;
    std::string placed;
  } cases[] = {
      {"FIFO and a link to /dev/zero",
       "mkfifo DASHBOARD_CPU_MAP DASHBOARD_CPU_CUR && ln -s /dev/zero DASHBOARD_CPU_MEM && "
       "ln -s /dev/zero DASHBOARD_MEM_CUR"},
      {"sparse files of another form and of the update's own",
       R"(printf 'a:1:{i:1;s:4:"12.5";}' > DASHBOARD_CPU_MAP && truncate -s 8G DASHBOARD_CPU_MAP && )"
       R"(printf 'a:1:{s:1:"1";s:4:"12.5";}' > DASHBOARD_CPU_MEM && truncate -s 8G DASHBOARD_CPU_MEM)"},
  };
  // An ordinary sample peaks at a few MB; 8 GB read into memory would show.
  constexpr long kPeakLimitKib = 200 * 1024;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sample_after_placing(c.placed, kPeakLimitKib);
    for (const char* name : {loadscope::kCpuHistoryFile, loadscope::kMemoryHistoryFile,
                             loadscope::kCpuCurrentFile, loadscope::kMemoryCurrentFile}) {
      std::optional<struct stat> status = root.file_status(in_data(name));
      ASSERT_TRUE(status.has_value()) << name;
      EXPECT_TRUE(S_ISREG(status->st_mode)) << name;
      EXPECT_LT(status->st_size, 1 << 20) << name;
    }
  }
  // The 8 GB after each array are a hole, never read: the array before it
  // is the history, in either form, and keeps its entry.
  EXPECT_EQ(root.read_file(in_data(loadscope::kCpuHistoryFile)).value_or("").substr(0, 5), "a:2:{");
  EXPECT_EQ(root.read_file(in_data(loadscope::kMemoryHistoryFile)).value_or("").substr(0, 5),
            "a:2:{");
  std::optional<struct stat> zero = root.file_status("/dev/zero");
  ASSERT_TRUE(zero.has_value());
  EXPECT_TRUE(S_ISCHR(zero->st_mode));
}

// Links to a set-uid program and to a file of another group, and the
// owner's own set-uid and set-gid files: no new file is set-id, the links'
// targets are untouched, and only a regular file standing there lends its
// owner and permission bits.
TEST_F(FaultHostileDirectory, SetIdBitsAndForeignOwnersAreNotCarriedOver) {
  std::optional<std::string> passwd = root.read_file("/usr/bin/passwd");
  std::optional<struct stat> passwd_before = root.file_status("/usr/bin/passwd");
  std::optional<std::string> shadow = root.read_file("/etc/shadow");
  ASSERT_TRUE(passwd && passwd_before && shadow);
  as_owner_in_data(
      "ln -s /usr/bin/passwd DASHBOARD_CPU_CUR && ln -s /etc/shadow DASHBOARD_MEM_CUR && "
      R"(printf 'a:1:{s:1:"1";s:4:"12.5";}' > DASHBOARD_CPU_MAP && chmod 4755 DASHBOARD_CPU_MAP && )"
      R"(printf 'a:1:{s:1:"1";s:5:"59.02";}' > DASHBOARD_CPU_MEM && chmod 2640 DASHBOARD_CPU_MEM)");
  sample();
  const struct {
    const char* name;
    uid_t uid;
    gid_t gid;
    mode_t mode;
  } expected[] = {
      {loadscope::kCpuCurrentFile, 0, 0, 0644},
      {loadscope::kMemoryCurrentFile, 0, 0, 0644},
      {loadscope::kCpuHistoryFile, kOwner, kOwner, 0755},
      {loadscope::kMemoryHistoryFile, kOwner, kOwner, 0640},
  };
  for (const auto& e : expected) {
    std::optional<struct stat> status = root.file_status(in_data(e.name));
    ASSERT_TRUE(status.has_value()) << e.name;
    EXPECT_TRUE(S_ISREG(status->st_mode)) << e.name;
    EXPECT_EQ(status->st_uid, e.uid) << e.name;
    EXPECT_EQ(status->st_gid, e.gid) << e.name;
    EXPECT_EQ(status->st_mode & 07777, e.mode) << e.name;
  }
  EXPECT_EQ(root.read_file("/usr/bin/passwd"), passwd);
  EXPECT_EQ(root.file_status("/usr/bin/passwd")->st_mode, passwd_before->st_mode);
  EXPECT_EQ(root.read_file("/etc/shadow"), shadow);
}

// What killed writers left under the temporary name form is removed by the
// next sample; a live writer's file, a link of that form and other names stay.
TEST_F(FaultHostileDirectory, TemporaryCopiesOfGoneWritersAreRemoved) {
  ASSERT_TRUE(prepare_dashboard(root, 1000));
  const std::string stale = ".DASHBOARD_CPU_MAP.tmp.999999.0";
  const std::string live = ".DASHBOARD_CPU_MEM.tmp.999999.1";
  ASSERT_TRUE(root.write_file(in_data(stale), history_bytes(1000, "12.5")));
  ASSERT_TRUE(root.write_file(in_data(live), history_bytes(1000, "59.02")));
  as_owner_in_data("ln -s /etc/passwd .DASHBOARD_CPU_CUR.tmp.5.5 && echo x > .other.tmp.1.1");
  test_support::RootProcess writer =
      root.start({test_support::built_program("fault_tool"), "hold-lock", in_data(live)});
  ASSERT_TRUE(wait_until([&] { return writer.out() == "locked\n"; })) << writer.err();
  sample();
  EXPECT_EQ(root.file_status(in_data(stale)), std::nullopt);
  for (const std::string& kept :
       {live, std::string(".DASHBOARD_CPU_CUR.tmp.5.5"), std::string(".other.tmp.1.1")}) {
    EXPECT_TRUE(root.file_status(in_data(kept)).has_value()) << kept;
  }
  writer.kill(SIGKILL);
  writer.wait();
  // Its writer gone, the next sample removes that one too.
  sample();
  EXPECT_EQ(root.file_status(in_data(live)), std::nullopt);
  EXPECT_TRUE(root.read_file("/etc/passwd").value_or("").starts_with("root:"));
}

// Files no history could be, made small by the owner: a text whose length
// points across a hole of 3 GB, a count of 999999999 before 1 MiB of junk, a
// run of double keys of 309 digits each. Each sample reads no more than the
// blocks hold, turns no hole into blocks and replaces each file by a small
// history of one entry; its memory stays that of an ordinary sample.
TEST_F(FaultHostileDirectory, HistoriesCostWhatTheirBlocksHold) {
  const struct {
    const char* name;
    std::string placed;
  } cases[] = {
      {"a value's length across a hole, in the update's own form and another",
       R"(printf 'a:1:{s:1:"1";s:3000000000:"' > DASHBOARD_CPU_MAP && )"
       "truncate -s +3000000000 DASHBOARD_CPU_MAP && printf '\";}' >> DASHBOARD_CPU_MAP && "
       R"(printf 'a:1:{i:1;s:3000000000:"' > DASHBOARD_CPU_MEM && )"
       "truncate -s +3000000000 DASHBOARD_CPU_MEM && printf '\";}' >> DASHBOARD_CPU_MEM"},
      {"a count the bytes cannot hold; keys of hundreds of digits",
       "printf 'a:999999999:{' > DASHBOARD_CPU_MAP && "
       "head -c 1048576 /dev/zero | tr '\\0' 'x' >> DASHBOARD_CPU_MAP && "
       "{ printf 'a:100000:{'; yes 'd:1e308;N;' | head -n 100000 | tr -d '\\n'; printf '}'; } "
       "> DASHBOARD_CPU_MEM"},
  };
  constexpr long kPeakLimitKib = 64 * 1024;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sample_after_placing(c.placed, kPeakLimitKib);
    for (const char* name : {loadscope::kCpuHistoryFile, loadscope::kMemoryHistoryFile}) {
      std::optional<struct stat> status = root.file_status(in_data(name));
      ASSERT_TRUE(status.has_value()) << name;
      EXPECT_LT(status->st_size, 4096) << name;
      EXPECT_LT(status->st_blocks, 64) << name;
      EXPECT_TRUE(root.read_file(in_data(name)).value_or("").starts_with(kOneEntry)) << name;
    }
  }
}

// Histories crafted to cost many times their size: one key repeated
// inside a nested array, nested pairs of distinct keys and no values, and
// nested pairs of one text key and a boolean. Decoding them would hold far
// more than their budget, so each counts as undecodable, costing no more
// than about twice its size.
TEST_F(FaultHostileDirectory, CraftedHistoriesCostAFixedMultipleOfTheirSize) {
  const struct {
    const char* name;
    std::string placed;
    long file_kib;
  } cases[] = {
      {"one key repeated in a nested array (30 MB); a boolean under one key (36 MB)",
       "{ printf 'a:2:{i:1;a:5000000:{'; yes 'i:7;N;' | head -n 5000000 | tr -d '\\n';"
       " printf '}i:2;s:1:\"x\";}'; } > DASHBOARD_CPU_MAP && "
       "{ printf 'a:1:{i:1;a:3000000:{'; yes 's:1:\"k\";b:1;' | head -n 3000000 | tr -d '\\n';"
       " printf '}}'; } > DASHBOARD_CPU_MEM",
       36 * 1024},
      {"nested distinct keys without values (24 MB)",
       "{ printf 'a:1:{i:1;a:2000000:{'; seq 1 2000000 | sed 's/.*/i:&;N;/' | tr -d '\\n';"
       " printf '}}'; } > DASHBOARD_CPU_MAP",
       24 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sample_after_placing(c.placed, 2 * c.file_kib + 16 * 1024);
    for (const char* name : {loadscope::kCpuHistoryFile, loadscope::kMemoryHistoryFile}) {
      EXPECT_TRUE(root.read_file(in_data(name)).value_or("").starts_with(kOneEntry)) << name;
    }
  }
}

// The owner holds the update lock and keeps renaming fresh copies over both
// histories, feigning an update at work: each history update still waits
// no longer than its hard bound, and its log line says how long it waited.
TEST_F(FaultHostileDirectory, AFeignedUpdateStretchesTheLockWaitByHalfAtMost) {
  as_owner_in_data(R"(printf 'a:1:{s:1:"1";s:4:"12.5";}' > fresh)");
  test_support::RootProcess feigner = root.start(as_owner(sh(
      std::string("cd ") + loadscope::kDataDirectory +
      " && exec /usr/bin/flock . sh -c 'echo held; while :; do cp fresh a && mv a DASHBOARD_CPU_MAP"
      " && cp fresh b && mv b DASHBOARD_CPU_MEM; done'")));
  ASSERT_TRUE(wait_until([&] { return feigner.out() == "held\n" || !feigner.running(); }))
      << feigner.err();
  ASSERT_TRUE(feigner.running()) << feigner.err();
  test_support::RunResult result = sample();
  feigner.kill(SIGKILL);
  feigner.wait();
  for (const char* history : {loadscope::kCpuHistoryFile, loadscope::kMemoryHistoryFile}) {
    const std::string path = std::string(loadscope::kDataDirectory) + history;
    const std::string message = loadscope::unlocked_update_message(path, 0ms);
    const std::string prefix = message.substr(0, message.size() - std::string("0s").size());
    size_t at = result.err.find(prefix);
    ASSERT_NE(at, std::string::npos) << result.err;
    std::string said = result.err.substr(at + prefix.size());
    said = said.substr(0, said.find('\n'));
    // A wait from the bound on to one and a half times it, as the line says.
    bool within = false;
    for (auto waited = std::chrono::milliseconds(loadscope::kUpdateLockWait);
         waited <= loadscope::kUpdateLockWait * 3 / 2 + 500ms; ++waited) {
      within = within || prefix + said == loadscope::unlocked_update_message(path, waited);
    }
    EXPECT_TRUE(within) << said;
  }
}

// A daemon under an address-space limit, with a history of another form
// that needs more memory than the limit leaves (as a file of a few hundred
// MB would on an appliance of 2 GB): that update fails, logged once; the
// other history, the current values and the next samples go on, and the
// daemon never ends. A stale temporary copy placed after the first sample
// is not looked for again within the minute.
TEST_F(FaultHostileDirectory, NoHistoryMakesTheDaemonEnd) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer build reserves terabytes of address space: it cannot run under "
                  "the limit";
#endif
  // A history as PHP writes it, 4,000,000 entries with integer keys, 84 MB:
  // within the budget of its size, but decoding holds the file and room for
  // its entries, some 170 MB in all.
  as_owner_in_data(
      "awk 'BEGIN { printf \"a:4000000:{\"; for (i = 1; i <= 4000000; i++)"
      " printf \"i:%d;s:4:\\\"12.5\\\";\", i; printf \"}\" }' > DASHBOARD_CPU_MAP");
  std::optional<std::string> hungry = root.read_file(in_data(loadscope::kCpuHistoryFile));
  ASSERT_TRUE(hungry.has_value());
  test_support::RunResult starter =
      root.run({"/usr/bin/prlimit", "--as=" + std::to_string(100 << 20), "--",
                test_support::built_program("loadscope")});
  ASSERT_EQ(starter.exit_status, 0) << starter.describe();
  auto log = [&] { return root.read_file(loadscope::kLogFile).value_or(""); };
  ASSERT_TRUE(wait_until([&] { return count_of(log(), "CPU: ") >= 1; }, 300s)) << log();
  const std::string stale = in_data(".DASHBOARD_CPU_MEM.tmp.999999.0");
  ASSERT_TRUE(root.write_file(stale, "left behind"));
  ASSERT_TRUE(wait_until([&] { return count_of(log(), "CPU: ") >= 2; }, 300s)) << log();
  std::vector<pid_t> running = root.processes();
  ASSERT_TRUE(root.kill_processes());
  EXPECT_EQ(running.size(), 1u) << log();
  const std::string text = log();
  const std::string failed = loadscope::history_out_of_memory_message(
      std::string(loadscope::kDataDirectory) + loadscope::kCpuHistoryFile);
  EXPECT_EQ(count_of(text, " " + failed + "\n"), 1) << text;
  EXPECT_EQ(count_of(text, "loadscope: "), 0) << text;
  EXPECT_TRUE(root.read_file(in_data(loadscope::kCpuHistoryFile)) == hungry) << "changed";
  EXPECT_EQ(root.read_file(in_data(loadscope::kMemoryHistoryFile)).value_or("").substr(0, 5),
            "a:2:{");
  EXPECT_TRUE(root.file_status(in_data(loadscope::kCpuCurrentFile)).has_value());
  EXPECT_TRUE(root.file_status(stale).has_value()) << "looked for again within the minute";
}

// Links at the pid file and the log (which only root can place there) are
// not followed: the start fails, the links' targets keep their bytes, and a
// pid file the start created is deleted again.
TEST_F(FaultHostileDirectory, LinksAtThePidFileAndTheLogFailTheStart) {
  std::optional<std::string> shadow = root.read_file("/etc/shadow");
  std::optional<std::string> passwd = root.read_file("/etc/passwd");
  ASSERT_TRUE(shadow && passwd);
  const struct {
    const char* link;
    const char* target;
  } cases[] = {{loadscope::kPidFile, "/etc/shadow"}, {loadscope::kLogFile, "/etc/passwd"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    ASSERT_TRUE(root.remove(loadscope::kPidFile));
    ASSERT_TRUE(root.remove(loadscope::kLogFile));
    ASSERT_TRUE(root.symlink(c.target, c.link));
    test_support::RunResult result = root.run({test_support::built_program("loadscope")});
    EXPECT_EQ(result.exit_status, 1) << result.describe();
    EXPECT_NE(result.err.find(std::string("Unable to run: open ") + c.link +
                              ": a symbolic link, not followed"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(root.processes().empty());
    std::optional<struct stat> pid_file = root.file_status(loadscope::kPidFile);
    if (std::string(c.link) == loadscope::kLogFile) {
      EXPECT_FALSE(pid_file.has_value());
    }
    EXPECT_EQ(root.read_file("/etc/shadow"), shadow);
    EXPECT_EQ(root.read_file("/etc/passwd"), passwd);
  }
}

}  // namespace
}  // namespace fault
