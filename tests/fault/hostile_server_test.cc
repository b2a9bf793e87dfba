// The whole of runlift against hostile download servers, inside throwaway
// roots: a redirect loop, a reset in the middle of the HEAD response, a
// Content-Length far beyond the body, a server that accepts and never
// answers, one that sends headers and stalls, one that never accepts. Each
// run ends with status 2 and progress 110 with the failure's text, within the
// connection-level limits, and nothing is extracted or copied.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "common/log_line.h"
#include "runlift/constants.h"
#include "runlift/progress.h"
#include "tests/support/fault_support.h"
#include "tests/support/http_test_server.h"
#include "tests/support/unaccepted_listener.h"

namespace fault {
namespace {

using namespace test_support;

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using test_support::HttpConnection;
using test_support::HttpRequest;
using test_support::HttpTestServer;

constexpr const char* kArchiveTarget = "/download/Debian10-php/7.40.tar.gz";
const std::string kProgressFile =
    std::string(runlift::kProgressDirectory) + std::string(runlift::kProgressFileName);

// What a failed download may leave in the root, beside the test's own
// preparations: the run's lock file, the fresh extraction directory, empty,
// the archive file as far as it came, and the progress record. Nothing under
// /usr or /etc else.
const std::vector<std::string> kWrittenByAFailedDownload = {
    "/etc/os-release",
    "/run/runlift.lock",  // the lock of the run, held while it ran
    "/tmp/php/",
    "/usr/share/orvanesuite/",
    "/usr/share/orvanesuite/ressources/",
    "/usr/share/orvanesuite/ressources/logs/",
    "/usr/share/orvanesuite/ressources/logs/web/",
    kProgressFile,
    "/var/log/runlift.log",
};

// Prepares `root` for runlift: a Debian 10 release file and the web
// interface's progress directory.
bool prepare_upgrade(test_support::ThrowawayRoot& root) {
  // On the host the file may be a link into /usr/lib: replaced, not followed.
  return root.remove(std::string(runlift::kOsRelease)) &&
         root.write_file(std::string(runlift::kOsRelease),
                         "PRETTY_NAME=\"Debian GNU/Linux 10 (buster)\"\nVERSION_ID=\"10\"\n") &&
         root.make_directory(std::string(runlift::kProgressDirectory));
}

test_support::RootProcess start_runlift(test_support::ThrowawayRoot& root, int port) {
  return root.start({test_support::built_program("runlift")},
                    {.env = {"RUNLIFT_SERVER=127.0.0.1:" + std::to_string(port),
                             "RUNLIFT_ARCHIVE_SHA256=" + std::string(64, 'a')}});
}

std::string archive_url(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + kArchiveTarget;
}

// Checks that a run ended as a failed download: status 2, the failure text
// as the last log line (on standard error and in the run's log file) and in
// the progress record with 110, and nothing written beyond what a failed
// download leaves. Returns whether it did.
bool expect_failed_download(test_support::ThrowawayRoot& root,
                            const test_support::RunResult& result, const std::string& text,
                            const std::string& name) {
  bool failed = result.exit_status == 2 && result.err.ends_with(" " + text + "\n") &&
                root.read_file("/var/log/runlift.log").value_or("").ends_with(" " + text + "\n");
  EXPECT_TRUE(failed) << name << ": " << result.describe();
  std::string record = root.read_file(kProgressFile).value_or("(missing)");
  EXPECT_EQ(record, runlift::encode_progress(110, text)) << name;
  std::vector<std::string> written = root.written_paths();
  EXPECT_EQ(written, kWrittenByAFailedDownload) << name;
  return failed && record == runlift::encode_progress(110, text) &&
         written == kWrittenByAFailedDownload;
}

class FaultHostileServer : public test_support::ThrowawayRootTest {
 protected:
  void SetUp() override {
    test_support::ThrowawayRootTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(prepare_upgrade(root));
  }
};

TEST_F(FaultHostileServer, QuickFaultsEndWithProgress110AndNothingExtracted) {
  const int rounds = iterations(1, 10);
  const struct {
    const char* name;
    HttpTestServer::Handler handler;
    // The failure text is `<method> "<url>": <reason>`.
    const char* method;
    const char* reason;
  } cases[] = {
      {"endless redirect loop",
       [](const HttpRequest& request, HttpConnection& connection) {
         respond(request, connection, 302, "", {std::string("Location: ") + kArchiveTarget});
       },
       "Head", "Maximum (10) redirects followed"},
      {"connection reset during HEAD",
       [](const HttpRequest&, HttpConnection& connection) {
         connection.send("HTTP/1.1 200 OK\r\nContent-Len");
         connection.reset();
       },
       "Head", "Recv failure: Connection reset by peer"},
      {"Content-Length far beyond the body",
       [](const HttpRequest& request, HttpConnection& connection) {
         connection.send(test_support::http_head(200, {"Content-Length: 1000000000000"}));
         if (request.method == "GET") connection.send(std::string(1000, 'z'));
       },
       "Get", "transfer closed with 999999999000 bytes remaining to read"},
  };
  // Every run removes the archive and the extraction directory first, so
  // each leaves the same paths written, whatever ran before it.
  long tried = 0;
  long lost = 0;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& c : cases) {
      HttpTestServer server;
      server.route(kArchiveTarget, c.handler);
      server.start_in_child();
      test_support::RunResult result = start_runlift(root, server.port()).wait(60s);
      ++tried;
      std::string text =
          std::string(c.method) + " \"" + archive_url(server.port()) + "\": " + c.reason;
      if (!expect_failed_download(root, result, text, c.name)) ++lost;
      // A failed download removes its partial archive.
      EXPECT_FALSE(root.file_status("/tmp/7.40.tar.gz").has_value()) << c.name;
      EXPECT_FALSE(result.timed_out) << c.name;
    }
  }
  record_summary("runlift against a redirect loop, a reset during HEAD, a short body", tried, lost,
                 "status 2, progress 110, nothing extracted");
}

// The real limits: 30 seconds to connect, 5 minutes for an answer, a body
// below 1024 bytes a second over a minute. Each stalling server gets a root
// of its own, so that the three runs wait side by side.
TEST(FaultHostileServerStall, StallingServersEndRunliftWithinTheRealLimits) {
  if (!stress_run()) GTEST_SKIP() << "minutes long: run by make stress (FAULT_STRESS=1)";
  HttpTestServer silent;
  silent.route(kArchiveTarget, [](const HttpRequest&, HttpConnection& connection) {
    connection.wait_for_client_close(600);
  });
  silent.start_in_child();
  HttpTestServer stalling;
  stalling.route(kArchiveTarget, [](const HttpRequest& request, HttpConnection& connection) {
    connection.send(test_support::http_head(200, {"Content-Length: 1000"}));
    if (request.method == "HEAD") return;
    connection.send(std::string(100, 's'));
    connection.wait_for_client_close(600);
  });
  stalling.start_in_child();
  UnacceptedListener never_accepting;
  ASSERT_TRUE(never_accepting.ready()) << never_accepting.error();

  const struct {
    const char* name;
    int port;
    std::string text_start;
    std::chrono::seconds limit;
  } cases[] = {
      // The answer limit and the idle limit are both 5 minutes; the answer's
      // is counted from an instant earlier and ends the HEAD first.
      {"accepts and never answers", silent.port(),
       "Head \"" + archive_url(silent.port()) + "\": no complete answer within 5m0s",
       runlift::kAnswerTimeout},
      {"headers, then a stall in the body", stalling.port(),
       "Get \"" + archive_url(stalling.port()) + "\": the body came at less than 1024 bytes a second",
       runlift::kLowSpeedWindow},
      // libcurl words this failure itself.
      {"never accepts", never_accepting.port(),
       "Head \"" + archive_url(never_accepting.port()) + "\": Failed to connect",
       runlift::kConnectTimeout},
  };
  std::vector<std::unique_ptr<test_support::ThrowawayRoot>> roots;
  for (size_t i = 0; i < std::size(cases); ++i) {
    roots.push_back(std::make_unique<test_support::ThrowawayRoot>());
    if (!roots.back()->ready()) GTEST_SKIP() << "no throwaway root: " << roots.back()->error();
    ASSERT_TRUE(prepare_upgrade(*roots.back()));
  }
  std::vector<test_support::RootProcess> runs;
  std::vector<steady_clock::duration> taken(std::size(cases));
  auto start = steady_clock::now();
  for (size_t i = 0; i < std::size(cases); ++i)
    runs.push_back(start_runlift(*roots[i], cases[i].port));
  // Each run's own end, while the others go on.
  auto deadline = start + runlift::kIdleTimeout + 60s;
  for (size_t ended = 0; ended < runs.size() && steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(100ms);
    ended = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
      if (taken[i] == steady_clock::duration::zero() && !runs[i].running()) {
        taken[i] = steady_clock::now() - start;
      }
      ended += taken[i] != steady_clock::duration::zero();
    }
  }
  long lost = 0;
  std::string ended_after;
  for (size_t i = 0; i < runs.size(); ++i) {
    const auto& c = cases[i];
    test_support::RunResult result = runs[i].wait(1s);
    // The message of the last log line, after its time stamp.
    std::string last_line = result.err.substr(result.err.rfind('\n', result.err.size() - 2) + 1);
    if (!last_line.empty()) last_line.pop_back();
    if (auto logged = common::parse_log_line(last_line)) last_line = std::string(logged->message);
    bool ended =
        result.exit_status == 2 && last_line.starts_with(c.text_start) &&
        (c.limit != runlift::kConnectTimeout || last_line.ends_with("Timeout was reached")) &&
        roots[i]->read_file(kProgressFile) == runlift::encode_progress(110, last_line);
    EXPECT_TRUE(ended) << c.name << ": " << result.describe();
    EXPECT_EQ(roots[i]->written_paths(), kWrittenByAFailedDownload) << c.name;
    EXPECT_GE(taken[i], c.limit) << c.name;
    EXPECT_LE(taken[i], c.limit + 20s) << c.name;
    ended_after +=
        std::string(i == 0 ? "" : ", ") + c.name + " ended after " +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(taken[i]).count()) +
        " ms";
    std::cout << c.name << ": " << last_line << "\n";
    if (!ended || taken[i] < c.limit || taken[i] > c.limit + 20s) ++lost;
  }
  record_summary("runlift against stalling servers, real limits (30 s connect, 5 min answer, "
                 "1024 B/s over 1 min)", 3,
                 lost, ended_after);
}

}  // namespace
}  // namespace fault
