// runlift run whole inside a throwaway root that looks like the appliance:
// real tar, cp, ln and rm, stubs for apt and the appliance's scripts, the
// runtime archive from a loopback server.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/runlift_fixture.h"
#include "tests/support/php.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> with(std::vector<std::string> lines, const std::string& last) {
  lines.push_back(last);
  return lines;
}

std::vector<std::string> archive_requests() {
  return {"HEAD /download/Debian10-php/7.40.tar.gz", "GET /download/Debian10-php/7.40.tar.gz"};
}

std::vector<std::string> first_of(const std::vector<std::string>& lines, size_t count) {
  return {lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(count)};
}

// The newer-runtime holds of a complete run, as the stubs record them.
std::vector<std::string> newer_runtime_holds() {
  std::vector<std::string> holds;
  for (const std::string& call : complete_run_calls()) {
    if (call.starts_with("apt-mark hold ") && call.find("php8") != std::string::npos)
      holds.push_back(call);
  }
  return holds;
}

// Names each row of a table after its `name`.
template <typename Row>
std::string row_name(const testing::TestParamInfo<Row>& row) {
  return row.param.name;
}

class RunliftRunTest : public RunliftTest {
 protected:
  bool exists(const std::string& path) { return root.file_status(path).has_value(); }
  // True when the run left `path` as the host has it (nothing in the upper layer).
  bool untouched(const std::string& path) const {
    std::error_code ignored;
    return !fs::exists(fs::symlink_status(root.upper_path(path), ignored));
  }
};

TEST_F(RunliftRunTest, CompleteRunInstallsTheRuntimeAndWorksThroughApt) {
  RunliftSetup setup;
  setup.digest = DigestSetting::kOfArchiveInUpperCase;  // letter case does not count
  // As on a Debian 10 appliance, apt knows none of the PHP 8 packages.
  setup.stub_failure = "apt-mark hold *php8*#*";
  RunliftRun run = run_runlift(setup);

  ASSERT_EQ(run.result.exit_status, 0) << run.result.describe();
  // The version, then the monitor's percentages from the same line on: none
  // when the copy of this small archive ends before the monitor's first check.
  EXPECT_TRUE(RE2::FullMatch(run.result.out, R"(10(\d+%\n)*)")) << run.result.out;
  EXPECT_EQ(run.log, complete_run_log(archive_url()));
  EXPECT_EQ(run.requests, archive_requests());
  EXPECT_EQ(run.calls, complete_run_calls());
  EXPECT_EQ(run.refusals, newer_runtime_holds());

  EXPECT_EQ(run.progress, progress_record(100, "{success} 7.4..."));
  EXPECT_EQ(test_support::php_export_of_file(root.upper_path(kProgressFile)),
            "array (\n  'POURC' => 100,\n  'TEXT' => '{success} 7.4...',\n)");

  for (const auto& [member, file] : complete_archive()) {
    EXPECT_EQ(root.read_file("/" + member), file.content) << member;
  }
  std::optional<struct stat> php = root.file_status("/usr/bin/php");
  ASSERT_TRUE(php.has_value());
  EXPECT_TRUE(S_ISLNK(php->st_mode));
  EXPECT_EQ(fs::read_symlink(root.upper_path("/usr/bin/php")), "/usr/bin/php7.4");

  for (const auto* list : {&kPresentObsoleteDirectories, &kAbsentObsoleteDirectories}) {
    for (const std::string& directory : *list) EXPECT_FALSE(exists(directory)) << directory;
  }
  // The earlier run's extraction directory went before this run's copy.
  EXPECT_FALSE(exists("/usr/bin/php7.3"));
  for (const char* scratch : {kArchive, kExtractionDirectory, kAptSourceList})
    EXPECT_FALSE(exists(scratch)) << scratch;
}

// With the body held until the monitor has printed, its first line, for the
// still empty archive (counted as one byte), follows the version on the same
// line; the lines after the body came show what had arrived by then.
TEST_F(RunliftRunTest, PercentagesFollowTheVersionWhileTheBodyArrives) {
  RunliftSetup setup;
  setup.hold_body_until_a_percentage = true;
  RunliftRun run = run_runlift(setup);

  ASSERT_EQ(run.result.exit_status, 0) << run.result.describe();
  ASSERT_GT(run.archive_bytes.size(), 200u) << "one byte must be below half a percent";
  EXPECT_TRUE(RE2::FullMatch(run.result.out, R"(10(0%\n)+(\d+%\n)*)")) << run.result.out;
  EXPECT_EQ(run.log, complete_run_log(archive_url()));
}

TEST_F(RunliftRunTest, Release9EndsAfterTheCleanUpWithoutDownloading) {
  ASSERT_TRUE(root.remove(kExtractionDirectory));
  ASSERT_TRUE(root.write_file("/srv/php-kept/index.php", "kept"));
  ASSERT_TRUE(root.symlink("/srv/php-kept", kExtractionDirectory));

  RunliftSetup setup;
  setup.version_id = "9";
  RunliftRun run = run_runlift(setup);

  EXPECT_EQ(run.result.exit_status, 1) << run.result.describe();
  EXPECT_EQ(run.result.out, "9");
  EXPECT_EQ(run.log, (std::vector<std::string>{"Starting Process", "Debian < 10"}));
  EXPECT_EQ(run.progress, progress_record(110, "Debian < 10"));
  EXPECT_EQ(run.requests, std::vector<std::string>{});
  EXPECT_EQ(run.calls, std::vector<std::string>{});

  EXPECT_FALSE(exists(kArchive));
  EXPECT_FALSE(exists(kAptSourceList));
  // The link went as a link: a fresh directory stands there, the target is intact.
  std::optional<struct stat> extraction = root.file_status(kExtractionDirectory);
  ASSERT_TRUE(extraction.has_value());
  EXPECT_TRUE(S_ISDIR(extraction->st_mode));
  EXPECT_EQ(root.read_file("/srv/php-kept/index.php"), "kept");
}

TEST_F(RunliftRunTest, FailingFinalRestartStillEndsWithSuccess) {
  RunliftSetup setup;
  setup.stub_failure = "orvane-phpfpm restart#2";
  RunliftRun run = run_runlift(setup);

  EXPECT_EQ(run.result.exit_status, 0) << run.result.describe();
  EXPECT_EQ(run.log, complete_run_log(archive_url()));
  EXPECT_EQ(run.progress, progress_record(100, "{success} 7.4..."));
  EXPECT_EQ(run.calls, complete_run_calls());
  EXPECT_EQ(run.refusals, std::vector<std::string>{"orvane-phpfpm restart"});
}

// The web interface reads the output through pipes and may stop reading
// before the run ends: every later write then fails, and the run goes on.
TEST_F(RunliftRunTest, ReadersThatGoAwayEarlyDoNotStopTheRun) {
  RunliftSetup setup;
  setup.caller = R"("$0" > >(head -c 1 >/dev/null) 2> >(head -c 1 >/dev/null))";
  RunliftRun run = run_runlift(setup);

  EXPECT_EQ(run.result.exit_status, 0) << run.result.describe();
  EXPECT_EQ(run.progress, progress_record(100, "{success} 7.4..."));
  EXPECT_EQ(run.calls, complete_run_calls());
  EXPECT_EQ(run.requests, archive_requests());
}

// Started with a standard descriptor closed, the archive must not be opened
// there: the log lines and percentages would be written into it.
struct ClosedDescriptor {
  const char* name;
  const char* caller;
};
void PrintTo(const ClosedDescriptor& row, std::ostream* out) { *out << row.name; }

class ClosedDescriptorTest : public RunliftRunTest,
                             public testing::WithParamInterface<ClosedDescriptor> {};

TEST_P(ClosedDescriptorTest, TheArchiveHoldsExactlyTheServedBytes) {
  RunliftSetup setup;
  setup.caller = GetParam().caller;
  // Stops right after the download, leaving the archive to look at.
  setup.digest = DigestSetting::kOfOtherBytes;
  RunliftRun run = run_runlift(setup);

  EXPECT_EQ(run.result.exit_status, 1) << run.result.describe();
  EXPECT_EQ(run.requests, archive_requests());
  std::string archive = root.read_file(kArchive).value_or("");
  EXPECT_TRUE(archive == run.archive_bytes)
      << "the archive holds " << archive.size() << " bytes, the server sent "
      << run.archive_bytes.size();
  ASSERT_TRUE(run.progress.has_value());
  EXPECT_NE(run.progress->find(run.archive_digest), std::string::npos) << *run.progress;
}

INSTANTIATE_TEST_SUITE_P(Caller, ClosedDescriptorTest,
                         testing::Values(ClosedDescriptor{"StandardInput", R"(exec "$0" <&-)"},
                                         ClosedDescriptor{"StandardOutput", R"(exec "$0" >&-)"},
                                         ClosedDescriptor{"StandardError", R"(exec "$0" 2>&-)"},
                                         ClosedDescriptor{"All", R"(exec "$0" <&- >&- 2>&-)"}),
                         row_name<ClosedDescriptor>);

// Runs whose archive is refused after the download: nothing is extracted.
struct RefusedArchive {
  const char* name;
  DigestSetting digest;
};
void PrintTo(const RefusedArchive& row, std::ostream* out) { *out << row.name; }

class RefusedArchiveTest : public RunliftRunTest,
                           public testing::WithParamInterface<RefusedArchive> {};

TEST_P(RefusedArchiveTest, EndsBeforeTheExtraction) {
  RunliftSetup setup;
  setup.digest = GetParam().digest;
  RunliftRun run = run_runlift(setup);

  EXPECT_EQ(run.result.exit_status, 1) << run.result.describe();
  EXPECT_EQ(run.requests, archive_requests());
  ASSERT_EQ(run.log.size(), 4u) << run.result.describe();
  EXPECT_EQ(first_of(run.log, 3), first_of(complete_run_log(archive_url()), 3));
  const std::string& reason = run.log.back();
  EXPECT_NE(reason.find(kArchive), std::string::npos) << reason;
  if (GetParam().digest == DigestSetting::kOfOtherBytes) {
    EXPECT_NE(reason.find(run.archive_digest), std::string::npos) << reason;
  }
  EXPECT_EQ(run.progress, progress_record(110, reason));

  EXPECT_EQ(root.read_file(kArchive), run.archive_bytes);  // left for the next clean-up
  EXPECT_FALSE(exists(std::string(kExtractionDirectory) + "/usr"));
  EXPECT_FALSE(exists("/usr/bin/php7.4"));
  EXPECT_TRUE(untouched("/usr/bin/php"));
  EXPECT_EQ(run.calls, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Digest, RefusedArchiveTest,
                         testing::Values(RefusedArchive{"Mismatch", DigestSetting::kOfOtherBytes},
                                         RefusedArchive{"Missing", DigestSetting::kUnset}),
                         row_name<RefusedArchive>);

// Archives that lack what the installation needs.
struct FaultyArchive {
  const char* name;
  std::function<void(ArchiveLayout&)> change;
  std::string last_log;             // the log line before the failure's
  std::string failure;              // the progress text
  std::string failure_log;          // the fatal log line
  std::vector<std::string> copied;  // paths copied before the failure
};
void PrintTo(const FaultyArchive& row, std::ostream* out) { *out << row.name; }

class FaultyArchiveTest : public RunliftRunTest,
                          public testing::WithParamInterface<FaultyArchive> {};

TEST_P(FaultyArchiveTest, EndsTheInstallationBeforeTheLink) {
  const FaultyArchive& row = GetParam();
  RunliftSetup setup;
  row.change(setup.archive);
  RunliftRun run = run_runlift(setup);

  EXPECT_EQ(run.result.exit_status, 1) << run.result.describe();
  EXPECT_EQ(run.log, with(up_to(complete_run_log(archive_url()), row.last_log), row.failure_log));
  EXPECT_EQ(run.progress, progress_record(110, row.failure));
  for (const std::string& path : row.copied) {
    EXPECT_EQ(root.read_file(path), setup.archive.at(path.substr(1)).content) << path;
  }
  EXPECT_TRUE(untouched("/usr/bin/php"));
  EXPECT_TRUE(exists("/etc/php/7.3"));  // the deletion stage comes later
  EXPECT_TRUE(exists(kArchive));
  EXPECT_EQ(run.calls, std::vector<std::string>{});
}

const char kLastCopyLog[] = "Copy folder  /tmp/php//etc/php to /etc/php";

INSTANTIATE_TEST_SUITE_P(
    Archive, FaultyArchiveTest,
    testing::Values(
        FaultyArchive{"RuntimeDirectoryMissing",
                      [](ArchiveLayout& archive) { archive.erase("etc/php/7.4/cli/php.ini"); },
                      kLastCopyLog,
                      R"(Error /bin/bash -c "cp -rf /tmp/php//etc/php/* /etc/php/")",
                      R"(Error /bin/bash -c "cp -rf /tmp/php//etc/php/* /etc/php/" with code 1 )"
                      R"([cp: cannot stat '/tmp/php//etc/php/*': No such file or directory])",
                      {"/usr/sbin/php-fpm7.4", "/usr/bin/php7.4"}},
        FaultyArchive{"InterpreterMissing",
                      [](ArchiveLayout& archive) {
                        archive.erase("usr/bin/php7.4");
                        archive["usr/bin/phpize7.4"] = {"phpize 7.4\n", 0755};
                      },
                      kLastCopyLog,
                      "/usr/bin/php7.4 not exist",
                      "/usr/bin/php7.4 not exist",
                      {"/usr/bin/phpize7.4", "/etc/php/7.4/cli/php.ini"}}),
    row_name<FaultyArchive>);

// apt refusing a command that has no "|| true".
struct AptRefusal {
  const char* name;
  std::string stub_failure;
  std::string call;     // as the stub records it
  std::string command;  // the inner text handed to bash
  std::string output;   // the output list as the failure shows it
};
void PrintTo(const AptRefusal& row, std::ostream* out) { *out << row.name; }

class AptRefusalTest : public RunliftRunTest, public testing::WithParamInterface<AptRefusal> {};

TEST_P(AptRefusalTest, EndsTheRunNamingTheCommand) {
  const AptRefusal& row = GetParam();
  RunliftSetup setup;
  setup.stub_failure = row.stub_failure;
  RunliftRun run = run_runlift(setup);

  const std::string line = "/bin/bash -c \"" + row.command + "\"";
  EXPECT_EQ(run.result.exit_status, 1) << run.result.describe();
  EXPECT_EQ(run.log, with(up_to(complete_run_log(archive_url()), "Executing " + row.call),
                          "Error " + line + " with code 1 " + row.output));
  EXPECT_EQ(run.progress, progress_record(110, "Error " + line));
  EXPECT_EQ(run.calls, up_to(complete_run_calls(), row.call));
  EXPECT_EQ(run.refusals, std::vector<std::string>{row.call});
}

INSTANTIATE_TEST_SUITE_P(
    Apt, AptRefusalTest,
    testing::Values(
        AptRefusal{"Purge", "DEBIAN_FRONTEND=noninteractive apt-get purge -yqq apache2#*",
                   "DEBIAN_FRONTEND=noninteractive apt-get purge -yqq apache2",
                   "DEBIAN_FRONTEND=noninteractive apt-get purge -yqq apache2",
                   "[stub refuses: DEBIAN_FRONTEND=noninteractive apt-get purge -yqq apache2]"},
        AptRefusal{"Unhold", "apt-mark unhold firehol#*", "apt-mark unhold firehol",
                   "apt-mark unhold firehol >/dev/null 2>&1", "[]"}),
    row_name<AptRefusal>);

}  // namespace
}  // namespace e2e
