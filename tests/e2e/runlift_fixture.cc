/*
 * Builds the stage for runlift's end-to-end runs and turns what a run leaves behind into records
 * that tests can compare. SetUp fills the root with one stub script under several program names,
 * the set-up scripts and the leftovers of an earlier run. start_runlift serves the archive once
 * per test: serve_archive packs it with tar, keeps its bytes and SHA-256, and picks one serving
 * mode. It then writes os-release and starts runlift with the stub patterns and the server's
 * address. finish_runlift waits for the end and gathers the log, stub records, progress file and
 * requests. complete_run_calls and complete_run_log build a successful run's expected records from
 * the shared upgrade lists, in the run's order.
 */
#include "tests/e2e/runlift_fixture.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>

#include "common/log_line.h"
#include "runlift/sha256.h"
#include "tests/support/php.h"
#include "tests/support/upgrade_lists.h"

namespace e2e {
namespace {

using test_support::RootProcess;
using test_support::ThrowawayRootTest;
using test_support::built_program;
using test_support::wait_until;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One script stands in for every program the upgrade calls: apt-mark,
// apt-get, the init script, and php (the archive's php7.4 under the name of
// the /usr/bin/php link). apt-get's DEBIAN_FRONTEND is part of its record.
// It counts its calls in the shell itself: the upgrade runs some sixty of
// them, and every process started costs time.
constexpr std::string_view kStubScript = R"(#!/bin/sh
call="${0##*/} $*"
[ -n "$DEBIAN_FRONTEND" ] && call="DEBIAN_FRONTEND=$DEBIAN_FRONTEND $call"
echo "$call" >> /var/log/stub-calls
count=0
while IFS= read -r line; do [ "$line" = "$call" ] && count=$((count + 1)); done < /var/log/stub-calls
case "$call#$count" in
  $STUB_FAIL) echo "$call" >> /var/log/stub-refusals; echo "stub refuses: $call"; exit 100 ;;
esac
case "$call#$count" in
  $STUB_WAIT)
    for signal in TERM HUP INT QUIT USR1 ALRM; do
      trap 'kill $waiting 2>/dev/null; wait $waiting; echo "$call got '$signal'" >> /var/log/stub-signals; exit 1' $signal
    done
    sleep 1000 </dev/null >/dev/null 2>&1 &
    waiting=$!
    echo "$call" > /var/log/stub-waiting
    wait $waiting ;;
esac
# php, like the real one, cannot run a script that is not there.
if [ "${0##*/}" = php ] && [ ! -f "$1" ]; then echo "Could not open input file: $1"; exit 1; fi
echo "stub done: $call"
)";

constexpr const char* kStubDirectory = "/opt/stubs";
constexpr const char* kArchiveRoute = "/download/Debian10-php/7.40.tar.gz";

using test_support::kExpectedNewerRuntimeHolds;
using test_support::kExpectedOldRuntimeHolds;
using test_support::kExpectedPurgedPackages;
using test_support::kExpectedRuntimeDirectories;

// Each char goes through unsigned char because std::toupper is undefined for negative values other
// than EOF; kOfArchiveInUpperCase uses this to show that letter case in the digest does not count.
std::string to_upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A final newline adds no empty last element: "a\nb\n" gives {"a", "b"} and "" gives {}, so an
// empty stub record compares equal to an empty list; an inner blank line stays, as "a\n\nb" gives
// {"a", "", "b"}.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> log_messages(const std::string& err) {
  // Hour and minute parts are optional, so "350ms" and "1m2.5s" both match and collapse to one
  // fixed message; without this, every run's timing would break the comparison with
  // complete_run_log.
  static const RE2 download_time(R"((Download completed in )(\d+h)?(\d+m)?[\d.]+(h|m|s|ms|µs|ns))");
  std::vector<std::string> messages;
  for (const std::string& line : lines_of(err)) {
    std::optional<common::LogLine> logged = common::parse_log_line(line);
    // A line that is not a stamped log line is kept with a prefix instead of being dropped, so
    // stray output on standard error makes the comparison fail visibly.
    if (!logged) {
      messages.push_back("unstamped: " + line);
    } else if (RE2::FullMatch(logged->message, download_time)) {
      messages.push_back("Download completed in <time>");
    } else {
      messages.emplace_back(logged->message);
    }
  }
  return messages;
}

// Writes `layout` under a fresh directory of `host_dir` and packs it; returns
// the archive's bytes.
std::string build_archive(const test_support::TempDir& host_dir, const RunliftSetup& setup) {
  const ArchiveLayout& layout = setup.archive;
  std::string tree = host_dir / "tree";
  std::error_code ignored;
  // Clearing the tree first keeps members erased from the layout by an earlier build in the same
  // directory out of this archive.
  fs::remove_all(tree, ignored);
  fs::create_directories(tree);
  for (const auto& [member, file] : layout) {
    test_support::write_file(tree + "/" + member, file.content);
    // Modes are set explicitly so each member's mode comes from the layout and not from the
    // process umask.
    fs::permissions(tree + "/" + member, static_cast<fs::perms>(file.mode));
  }
  std::string archive = host_dir / "7.40.tar.gz";
  std::string prepare = setup.tree_script.empty() ? "" : "(" + setup.tree_script + ") && ";
  // The optional tree_script runs in a subshell in the tree before tar, and after_pack runs after
  // it with $archive set; either failing makes the status nonzero.
  test_support::CommandResult packed = test_support::run_shell(
      "cd '" + tree + "' && " + prepare + "tar -czf '" + archive + "' " + setup.pack_arguments +
      (setup.after_pack.empty() ? "" : " && archive='" + archive + "' && (" + setup.after_pack + ")"));
  // EXPECT rather than ASSERT: a failed pack is reported, and whatever file is there is still read
  // and served.
  EXPECT_EQ(packed.status, 0) << packed.output;
  return test_support::read_file(archive);
}

std::string digest_setting(DigestSetting setting, const std::string& archive_digest) {
  switch (setting) {
    case DigestSetting::kOfArchive:
      return archive_digest;
    case DigestSetting::kOfArchiveInUpperCase:
      return to_upper(archive_digest);
    case DigestSetting::kOfOtherBytes:
      // The digest of an empty file.
      return "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    case DigestSetting::kUnset:
      // kUnset never reaches the environment, because start_runlift leaves RUNLIFT_ARCHIVE_SHA256
      // out entirely for it.
      break;
  }
  return "";
}

}  // namespace

// usr/bin/php7.4 carries the stub script with mode 0755, so once runlift links /usr/bin/php to it,
// the php calls of the set-up scripts are recorded like apt's.
ArchiveLayout complete_archive() {
  return {
      {"usr/include/php/20190902/main/php.h", {"/* php 7.4 */\n"}},
      {"usr/lib/php/20190902/opcache.so", {"opcache 7.4\n"}},
      {"usr/share/php7.4-common/common/ftp.ini", {"extension=ftp.so\n"}},
      {"usr/bin/php7.4", {std::string(kStubScript), 0755}},
      {"usr/sbin/php-fpm7.4", {"php-fpm 7.4\n", 0755}},
      {"etc/php/7.4/cli/php.ini", {"[PHP]\n"}},
  };
}

// The s: length is the byte count of the text: for "{success} 7.4..." it is 16, giving
// ...s:16:"{success} 7.4...";}.
std::string progress_record(int percent, std::string_view text) {
  return "a:2:{s:5:\"POURC\";i:" + std::to_string(percent) +
         ";s:4:\"TEXT\";s:" + std::to_string(text.size()) + ":\"" + std::string(text) + "\";}";
}

// Only programs that are stubs appear here; tar, cp, ln and rm are real and leave no record. The
// restart appears twice, so the pattern "...restart#2" matches only the final one.
std::vector<std::string> complete_run_calls() {
  std::vector<std::string> calls = {"php /usr/share/orvanesuite/exec.pam.php",
                                    "php /usr/share/orvanesuite/exec.php.ini.php",
                                    "orvane-phpfpm restart"};
  for (const std::string& entry : kExpectedNewerRuntimeHolds)
    calls.push_back("apt-mark hold " + entry);
  for (const std::string& package : kExpectedPurgedPackages) {
    calls.push_back("apt-mark unhold " + package);
    calls.push_back("DEBIAN_FRONTEND=noninteractive apt-get purge -yqq " + package);
  }
  for (const std::string& package : kExpectedOldRuntimeHolds)
    calls.push_back("apt-mark hold " + package);
  calls.push_back("orvane-phpfpm restart");
  return calls;
}

// The double space after "Copy folder" and the init script's full path match what runlift logs,
// while the stub's record keeps only the basename of the program.
std::vector<std::string> complete_run_log(const std::string& url) {
  std::vector<std::string> log = {"Starting Process", "Downloading file 7.40.tar.gz from " + url,
                                  "Download completed in <time>",
                                  "Executing tar -xf /tmp/7.40.tar.gz"};
  for (const std::string& directory : kExpectedRuntimeDirectories)
    log.push_back("Copy folder  /tmp/php/" + directory + " to " + directory);
  log.push_back("Executing /usr/bin/ln -sf /usr/bin/php7.4 /usr/bin/php");
  for (const std::string& directory : kPresentObsoleteDirectories)
    log.push_back("Deleting folder " + directory);
  log.insert(log.end(), {"Executing php /usr/share/orvanesuite/exec.pam.php",
                         "Executing php /usr/share/orvanesuite/exec.php.ini.php",
                         "Executing /etc/init.d/orvane-phpfpm restart", "Removing folder /tmp/php/",
                         "Removing file /tmp/7.40.tar.gz"});
  for (const std::string& entry : kExpectedNewerRuntimeHolds)
    log.push_back("Executing apt-mark hold " + entry);
  for (const std::string& package : kExpectedPurgedPackages) {
    log.push_back("Executing apt-mark unhold " + package);
    log.push_back("Executing DEBIAN_FRONTEND=noninteractive apt-get purge -yqq " + package);
  }
  for (const std::string& package : kExpectedOldRuntimeHolds)
    log.push_back("Executing apt-mark hold " + package);
  log.push_back("Done");
  return log;
}

// For {"a", "b", "c"} and "b" the result is {"a", "b"}; with "z" all three come back.
std::vector<std::string> up_to(const std::vector<std::string>& lines, std::string_view last) {
  auto found = std::find(lines.begin(), lines.end(), last);
  return {lines.begin(), found == lines.end() ? found : found + 1};
}

void RunliftTest::SetUp() {
  ThrowawayRootTest::SetUp();
  // When the base SetUp skipped the test, nothing is written into the root.
  if (IsSkipped()) return;
  for (const char* program : {"apt-mark", "apt-get"}) {
    ASSERT_TRUE(root.write_file(std::string(kStubDirectory) + "/" + program, kStubScript, 0755));
  }
  ASSERT_TRUE(root.write_file("/etc/init.d/orvane-phpfpm", kStubScript, 0755));
  ASSERT_TRUE(root.write_file("/usr/share/orvanesuite/exec.pam.php", "<?php // PAM set-up\n"));
  ASSERT_TRUE(
      root.write_file("/usr/share/orvanesuite/exec.php.ini.php", "<?php // php.ini set-up\n"));
  ASSERT_TRUE(root.make_directory("/usr/share/orvanesuite/ressources/logs/web"));
  // Both record files start empty so that a run calling no stub yields empty lists, not the
  // "unreadable" line of finish_runlift.
  ASSERT_TRUE(root.write_file(kStubCalls, ""));
  ASSERT_TRUE(root.write_file(kStubRefusals, ""));
  // The runtime the archive brings must come from the archive alone.
  ASSERT_TRUE(root.remove("/usr/bin/php7.4"));
  ASSERT_TRUE(root.remove("/usr/bin/php7.3"));
  for (const std::string& directory : kPresentObsoleteDirectories)
    ASSERT_TRUE(root.write_file(directory + "/obsolete.ini", "; 7.2/7.3\n"));
  for (const std::string& directory : kAbsentObsoleteDirectories)
    ASSERT_TRUE(root.remove(directory));
  // Leftovers of an interrupted run.
  ASSERT_TRUE(root.write_file(kAptSourceList, "deb http://packages.invalid/php buster main\n"));
  ASSERT_TRUE(root.write_file(kArchive, "half an archive"));
  ASSERT_TRUE(root.write_file(std::string(kExtractionDirectory) + "/usr/bin/php7.3", "old"));
}

std::string RunliftTest::archive_url() const { return server_.url(kArchiveRoute); }

// The modes are checked in order and only the first one set applies: hold_head, then
// hold_body_until_a_percentage, then announce_size_0, then stall_after; with none of them set, the
// archive is served plainly.
void RunliftTest::serve_archive(const RunliftSetup& setup) {
  archive_bytes_ = build_archive(host_dir_, setup);
  archive_digest_ = runlift::sha256_of_file(host_dir_ / "7.40.tar.gz").hex;
  if (setup.hold_head) {
    server_.route(kArchiveRoute,
                  [this, body = archive_bytes_](const test_support::HttpRequest& request,
                                                test_support::HttpConnection& connection) {
                    // The HEAD answer waits at the gate until release_held_answer opens it; a GET
                    // passes straight through.
                    if (request.method == "HEAD") body_gate_.pass();
                    test_support::respond(request, connection, 200, body);
                  });
  } else if (setup.hold_body_until_a_percentage) {
    server_.route(
        kArchiveRoute, [this, body = archive_bytes_](const test_support::HttpRequest& request,
                                                     test_support::HttpConnection& connection) {
          // Both methods get the head with the full length; a HEAD ends there, and a GET waits at
          // the gate before its body.
          connection.send(
              test_support::http_head(200, {"Content-Length: " + std::to_string(body.size())}));
          if (request.method != "GET") return;
          body_gate_.pass();
          connection.send(body);
        });
  } else if (setup.announce_size_0) {
    server_.route(kArchiveRoute, [body = archive_bytes_](const test_support::HttpRequest& request,
                                                         test_support::HttpConnection& connection) {
      if (request.method == "HEAD") {
        connection.send(test_support::http_head(200, {"Content-Length: 0"}));
        return;
      }
      test_support::respond(request, connection, 200, body);
    });
  } else if (!setup.stall_after) {
    server_.serve(kArchiveRoute, archive_bytes_);
  } else {
    // Clamped, so a stall_after beyond the archive's size sends the whole body and then still
    // waits for the client to close.
    size_t sent = std::min(*setup.stall_after, archive_bytes_.size());
    server_.route(
        kArchiveRoute, [bytes = archive_bytes_, sent](const test_support::HttpRequest& request,
                                                      test_support::HttpConnection& connection) {
          if (request.method != "GET") {
            test_support::respond(request, connection, 200, bytes);
            return;
          }
          connection.send(
              test_support::http_head(200, {"Content-Length: " + std::to_string(bytes.size())}));
          connection.send(std::string_view(bytes).substr(0, sent));
          connection.wait_for_client_close(120);
        });
  }
  server_.start_in_child();
}

RootProcess RunliftTest::start_runlift(const RunliftSetup& setup) {
  // Only the first start of a test builds and serves; a later start reuses that archive and
  // ignores its own setup's archive options.
  if (!server_.started()) serve_archive(setup);
  // Rewritten on every start, so each start's version_id is what runlift reads.
  EXPECT_TRUE(root.write_file("/etc/os-release", "PRETTY_NAME=\"Appliance\"\nVERSION_ID=\"" +
                                                     setup.version_id + "\"\nID=debian\n"));
  std::vector<std::string> env = {
      std::string("PATH=") + kStubDirectory + ":/usr/sbin:/usr/bin:/sbin:/bin",
      "RUNLIFT_SERVER=127.0.0.1:" + std::to_string(server_.port()),
      "STUB_FAIL=" + setup.stub_failure, "STUB_WAIT=" + setup.stub_wait};
  env.insert(env.end(), setup.env.begin(), setup.env.end());
  if (setup.digest != DigestSetting::kUnset)
    env.push_back("RUNLIFT_ARCHIVE_SHA256=" + digest_setting(setup.digest, archive_digest_));

  std::vector<std::string> argv = {built_program("runlift")};
  argv.insert(argv.end(), setup.arguments.begin(), setup.arguments.end());
  // bash -c sets $0 to the word after the command text, so "$0" in caller names the built runlift.
  if (!setup.caller.empty()) argv = {"/bin/bash", "-c", setup.caller, built_program("runlift")};
  return root.start(argv, {.env = env, .umask = setup.umask});
}

RunliftRun RunliftTest::finish_runlift(RootProcess& process) {
  RunliftRun run;
  run.archive_bytes = archive_bytes_;
  run.archive_digest = archive_digest_;
  // Waiting comes first, so every record the stubs write during the run is complete before it is
  // read.
  run.result = process.wait(kRunLimit);
  run.log = log_messages(run.result.err);
  // A missing record file becomes a one-line list that differs from any expected calls, rather
  // than an empty list that could look like a run with no calls.
  run.calls = lines_of(root.read_file(kStubCalls).value_or("stub record unreadable\n"));
  run.refusals = lines_of(root.read_file(kStubRefusals).value_or("stub record unreadable\n"));
  run.progress = root.read_file(kProgressFile);
  run.requests = server_.requests();
  return run;
}

RunliftRun RunliftTest::run_runlift(const RunliftSetup& setup) {
  RootProcess process = start_runlift(setup);
  // Opening the gate only once stdout shows a "%\n" line guarantees the percentage that the
  // body-holding test expects.
  if (setup.hold_body_until_a_percentage) {
    // The monitor starts before the body's request; its first line comes at once.
    EXPECT_TRUE(
        wait_until([&] { return process.out().find("%\n") != std::string::npos; }, kRunLimit))
        << "no percentage line while the body was held";
    body_gate_.open();
  }
  return finish_runlift(process);
}

}  // namespace e2e
