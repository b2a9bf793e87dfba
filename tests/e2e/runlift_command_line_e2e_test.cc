// runlift's command line: -help, usage errors and -check, none of which may
// change anything on the machine.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "tests/e2e/runlift_fixture.h"

namespace e2e {
namespace {

using test_support::ThrowawayRoot;

// The whole text both help forms print on standard output, and each usage error prints on standard
// error, so a row's out or err is compared to it exactly.
const std::string kUsage =
    "Usage: runlift [-check | -help]\n"
    "  (no option)  upgrade the appliance's PHP runtime from 7.3 to 7.4\n"
    "  -check       check the upgrade's preconditions; changes nothing\n"
    "  -help        print this text\n"
    "Options take one or two hyphens.\n";

// The paths written in the root so far, after writing the /etc/os-release
// that each run's preparation writes (wherever a link there leads).
std::vector<std::string> written_before_run(ThrowawayRoot& root) {
  // The list is taken after this write, so the preparation's own later write of the same path adds
  // no new entry; any path added after this point is the run's doing.
  EXPECT_TRUE(root.write_file("/etc/os-release", "VERSION_ID=\"10\"\n"));
  return root.written_paths();
}

// One table row: the arguments given, and the exit status and the whole standard output and error
// expected for them.
struct Arguments {
  const char* name;
  std::vector<std::string> arguments;
  int exit_status;
  std::string out;
  std::string err;
};
// Prints only the row's name, so a failing row is reported by its name rather than by its bytes.
void PrintTo(const Arguments& row, std::ostream* out) { *out << row.name; }

class RunliftArgumentsTest : public RunliftTest, public testing::WithParamInterface<Arguments> {};

// Besides its answer, each row must leave nothing behind: no new written path, no request to the
// fixture's server and no recorded call.
TEST_P(RunliftArgumentsTest, AnswersAndChangesNothing) {
  const Arguments& row = GetParam();
  std::vector<std::string> before = written_before_run(root);
  RunliftSetup setup;
  setup.arguments = row.arguments;
  RunliftRun run = run_runlift(setup);

  EXPECT_EQ(run.result.exit_status, row.exit_status) << run.result.describe();
  EXPECT_EQ(run.result.out, row.out);
  EXPECT_EQ(run.result.err, row.err);
  EXPECT_EQ(root.written_paths(), before);
  EXPECT_EQ(run.requests, std::vector<std::string>{});
  EXPECT_EQ(run.calls, std::vector<std::string>{});
}

// Only -help and --help succeed, with status 0; each other form is refused with status 2 and the
// usage on standard error.
INSTANTIATE_TEST_SUITE_P(
    Arguments, RunliftArgumentsTest,
    testing::Values(Arguments{"Help", {"-help"}, 0, kUsage, ""},
                    Arguments{"HelpWithTwoHyphens", {"--help"}, 0, kUsage, ""},
                    Arguments{"ShortHelp", {"-h"}, 2, "", kUsage},
                    Arguments{"Version", {"--version"}, 2, "", kUsage},
                    Arguments{"DryRun", {"--dry-run"}, 2, "", kUsage},
                    Arguments{"Word", {"upgrade"}, 2, "", kUsage},
                    Arguments{"TwoOptions", {"-check", "-help"}, 2, "", kUsage}),
    [](const testing::TestParamInfo<Arguments>& row) { return std::string(row.param.name); });

// What -check says, with the figures of free space as patterns.
std::vector<std::string> check_patterns(const std::string& url) {
  // Free space differs between machines, so only the shape of these figures is matched.
  std::string size = R"(\d+ bytes free, \d+ needed)";
  // The order is the order in which -check prints its lines, because line i is matched against
  // pattern i.
  return {R"(ok    Debian release: 10)",
          R"(ok    download server: 127\.0\.0\.1:\d+)",
          R"(ok    archive digest: [0-9a-f]{64})",
          "ok    archive: " + RE2::QuoteMeta(url) + R"(: HTTP 200, \d+ bytes)",
          "ok    space for the archive in /tmp: " + size,
          "ok    space for the runtime in /tmp: " + size,
          "ok    space for the runtime in /usr: " + size,
          R"(ok    set-up script /usr/share/orvanesuite/exec\.pam\.php: present)",
          R"(ok    set-up script /usr/share/orvanesuite/exec\.php\.ini\.php: present)",
          R"(ok    init script /etc/init\.d/orvane-phpfpm: present, executable)",
          R"(ok    apt-get: /opt/stubs/apt-get)",
          R"(ok    apt-mark: /opt/stubs/apt-mark)",
          R"(ok    run lock: free)",
          R"(ok    /tmp/7\.40\.tar\.gz: a file owned by .*uid 0\), which the run removes)",
          R"(ok    /tmp/php: a directory owned by .*uid 0\), which the run removes)"};
}

// Splits on newlines and keeps no empty last piece: "a\nb\n" gives {"a", "b"}, and "" gives
// nothing.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

using RunliftCheckTest = RunliftTest;

TEST_F(RunliftCheckTest, AllHoldOnAPreparedAppliance) {
  std::vector<std::string> before = written_before_run(root);
  RunliftSetup setup;
  setup.arguments = {"-check"};
  RunliftRun run = run_runlift(setup);

  EXPECT_EQ(run.result.exit_status, 0) << run.result.describe();
  std::vector<std::string> patterns = check_patterns(archive_url());
  std::vector<std::string> said = lines(run.result.out);
  ASSERT_EQ(said.size(), patterns.size()) << run.result.out;
  for (size_t i = 0; i < said.size(); ++i) {
    EXPECT_TRUE(RE2::FullMatch(said[i], patterns[i])) << said[i] << "\nexpected " << patterns[i];
  }
  // -check reaches the server only with a HEAD request for the archive, so nothing is downloaded.
  EXPECT_EQ(run.requests, std::vector<std::string>{"HEAD /download/Debian10-php/7.40.tar.gz"});
  // Nothing but the test's own /etc/os-release.
  EXPECT_EQ(root.written_paths(), before);
  EXPECT_EQ(run.calls, std::vector<std::string>{});
}

// Four preconditions are broken at once: release 9, a missing set-up script, an init script
// without the execute bit and no apt-mark stub. -check still names each of them and exits 1.
TEST_F(RunliftCheckTest, EachFailedPreconditionIsNamed) {
  ASSERT_TRUE(root.remove("/usr/share/orvanesuite/exec.php.ini.php"));
  ASSERT_TRUE(root.write_file("/etc/init.d/orvane-phpfpm", "#!/bin/sh\n", 0644));
  ASSERT_TRUE(root.remove("/opt/stubs/apt-mark"));
  std::vector<std::string> before = written_before_run(root);
  RunliftSetup setup;
  setup.arguments = {"--check"};
  setup.version_id = "9";
  RunliftRun run = run_runlift(setup);

  EXPECT_EQ(run.result.exit_status, 1) << run.result.describe();
  std::vector<std::string> said = lines(run.result.out);
  // A failed check changes its own line, not the number of lines, so there are still as many lines
  // as check_patterns lists.
  ASSERT_EQ(said.size(), 15u) << run.result.out;
  EXPECT_EQ(said[0], "FAIL  Debian release: 9, refused (Debian < 10)");
  EXPECT_TRUE(said[3].starts_with("ok    archive: ")) << said[3];
  EXPECT_EQ(said[8], "FAIL  set-up script /usr/share/orvanesuite/exec.php.ini.php: missing");
  EXPECT_EQ(said[9], "FAIL  init script /etc/init.d/orvane-phpfpm: not executable");
  // apt-mark is still on the machine's own path, after the stubs.
  EXPECT_TRUE(
      RE2::FullMatch(said[11], "(ok    apt-mark: /.*/apt-mark|FAIL  apt-mark: not found in PATH)"))
      << said[11];
  EXPECT_EQ(root.written_paths(), before);
}

}  // namespace
}  // namespace e2e
