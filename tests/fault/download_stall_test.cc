// Stalling servers against the download itself, with its connection-level
// limits shortened to a second or two: a server that accepts and never
// answers, one that sends part of the headers and stalls, one that sends
// the headers of the body and stalls, and a port that never accepts. Each
// download fails with its text and status 2, no earlier than
// the limit and not long after it. (The whole program against the same
// servers with the real limits, minutes long, runs under `make stress`:
// hostile_server_test.cc.)
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/download_fixture.h"
#include "tests/support/fault_support.h"
#include "tests/support/unaccepted_listener.h"

namespace fault {
namespace {

using namespace test_support;

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using test_support::HttpConnection;
using test_support::HttpRequest;

// The connect limit is the shorter, as with the real limits: libcurl counts
// the time of a pending connection as idle time too.
constexpr milliseconds kConnectLimit{1000};
constexpr milliseconds kIdleLimit{1500};
// How long the stalling servers hold their side: a download that fails
// before that failed through its own limit (its text names the limit), not
// through the server giving up, however slow the machine.
constexpr std::chrono::seconds kStall{60};

class FaultDownloadStall : public test_support::DownloadTest {
 protected:
  runlift::DownloadSettings short_limits() const {
    runlift::DownloadSettings limits = settings();
    limits.connect_timeout = kConnectLimit;
    limits.idle_timeout = kIdleLimit;
    return limits;
  }

  // Runs the download of `url` and checks that it failed with a text that
  // begins with `text_start` and holds `reason`, no earlier than `limit` and
  // before the server's stall ends. Returns whether it did.
  bool expect_stalled_failure(const std::string& url, const std::string& text_start,
                              const std::string& reason, milliseconds limit) {
    const std::string& name = url;
    auto start = steady_clock::now();
    test_support::ChildResult result = download(url, short_limits());
    auto taken = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
    std::string text = result.err.substr(result.err.rfind('\n', result.err.size() - 2) + 1);
    if (!text.empty()) text.pop_back();
    bool failed = result.exit_status == 2 && text.starts_with(text_start) &&
                  text.find(reason) != std::string::npos;
    EXPECT_TRUE(failed) << name << ": status " << result.exit_status << ", " << result.err;
    EXPECT_GE(taken, limit) << name << " failed before the limit";
    EXPECT_LT(taken, kStall) << name << " hung beyond the limit";
    return failed && taken >= limit && taken < kStall;
  }
};

TEST_F(FaultDownloadStall, StallingServersFailWithinTheLimits) {
  server_.route("/silent", [](const HttpRequest&, HttpConnection& connection) {
    connection.wait_for_client_close(kStall.count());
  });
  server_.route("/half-head", [](const HttpRequest&, HttpConnection& connection) {
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 10");
    connection.wait_for_client_close(kStall.count());
  });
  server_.route("/stalled-body", [](const HttpRequest& request, HttpConnection& connection) {
    connection.send(test_support::http_head(200, {"Content-Length: 1000"}));
    if (request.method == "GET") connection.wait_for_client_close(kStall.count());
  });
  UnacceptedListener never_accepting;
  ASSERT_TRUE(never_accepting.ready()) << never_accepting.error();
  std::string never_accepted =
      "http://127.0.0.1:" + std::to_string(never_accepting.port()) + "/never";

  const int rounds = iterations(1, 5);
  long tried = 0;
  long lost = 0;
  for (int round = 0; round < rounds; ++round) {
    const struct {
      std::string url;
      std::string text_start;
      std::string reason;
      milliseconds limit;
    } cases[] = {
        {server_.url("/silent"),
         "Head \"" + server_.url("/silent") + "\": ", "no data received for 1.5s", kIdleLimit},
        {server_.url("/half-head"),
         "Head \"" + server_.url("/half-head") + "\": ", "no data received for 1.5s", kIdleLimit},
        {server_.url("/stalled-body"),
         "Get \"" + server_.url("/stalled-body") + "\": ", "no data received for 1.5s", kIdleLimit},
        // libcurl words this one, with the milliseconds it waited.
        {never_accepted, "Head \"" + never_accepted + "\": ", "Timeout was reached", kConnectLimit},
    };
    for (const auto& c : cases) {
      std::filesystem::remove(destination(runlift::download_file_name(c.url)));
      ++tried;
      if (!expect_stalled_failure(c.url, c.text_start, c.reason, c.limit)) ++lost;
    }
  }
  record_summary("DownloadFile against stalling servers, limits 1 s connect, 1.5 s idle", tried,
                 lost, "silent, half a head, stalled body, never accepted");
}

}  // namespace
}  // namespace fault
