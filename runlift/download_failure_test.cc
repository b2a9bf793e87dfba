// DownloadFile's failures: each is returned with its text and the status 2,
// after the partial file is gone; the download writes no record itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "runlift/download.h"
#include "tests/support/download_fixture.h"

namespace runlift {
namespace {

using std::chrono::milliseconds;
using test_support::ChildResult;
using test_support::DownloadTest;
using test_support::HttpConnection;
using test_support::HttpRequest;
using test_support::read_file;
using test_support::write_file;

class DownloadFailureTest : public DownloadTest {
 protected:
  // Status 2, and standard error holding the log line and then `text` alone
  // on the last line (as the child reports the failure returned).
  void expect_failure(const ChildResult& result, const std::string& text) {
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_TRUE(result.err.ends_with("\n" + text + "\n")) << result.err;
    }
};

// A port with nothing listening on it.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST_F(DownloadFailureTest, SomethingAtTheDestinationPrintsThePathAndSendsNoRequest) {
  server_.serve("/taken", "new");
  server_.serve("/link", "new");
  server_.serve("/dir", "new");
  write_file(destination("taken"), "earlier");
  ASSERT_EQ(::symlink("nowhere", destination("link").c_str()), 0);
  std::filesystem::create_directory(destination("dir"));
  const struct {
    std::string url;
    std::string path;
    const char* reason;
  } cases[] = {
      {server_.url("/taken"), destination("taken"), "File exists"},
      {server_.url("/link"), destination("link"), "File exists"},  // a dangling link too
      {server_.url("/dir"), destination("dir"), "File exists"},
      {"", destination("."), "File exists"},  // the empty URL's name "."
      {"///", destination("/"), "Is a directory"},
  };
  for (const auto& c : cases) {
    auto result = download(c.url);
    EXPECT_EQ(result.out, c.path + "\n");
    expect_failure(result, "open " + c.path + ": " + c.reason);
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(read_file(destination("taken")), "earlier");
  EXPECT_EQ(std::filesystem::read_symlink(destination("link")), "nowhere");
}

// libcurl itself refuses some forms (a negative or non-numeric start) with
// its own wording; the strict conversion catches what it lets through.
TEST_F(DownloadFailureTest, HeadWithoutAnIntegerContentLengthRemovesTheFile) {
  const struct {
    const char* name;
    std::vector<std::string> headers;
    const char* reason;
  } cases[] = {
      {"absent", {}, "invalid Content-Length \"\": not a decimal integer"},
      {"suffix",
       {"Content-Length: 12abc"},
       "invalid Content-Length \"12abc\": not a decimal integer"},
      {"inner", {"Content-Length: 1 2"}, "invalid Content-Length \"1 2\": not a decimal integer"},
      {"huge",
       {"Content-Length: 99999999999999999999"},
       "invalid Content-Length \"99999999999999999999\": out of range"},
      {"empty", {"Content-Length:"}, "Invalid Content-Length: value"},
      {"word", {"Content-Length: twelve"}, "Invalid Content-Length: value"},
  };
  for (const auto& c : cases) {
    server_.route(std::string("/") + c.name, [&c](const HttpRequest&, HttpConnection& connection) {
      connection.send(test_support::http_head(200, c.headers));
    });
  }
  for (const auto& c : cases) {
    std::string url = server_.url(std::string("/") + c.name);
    auto result = download(url);
    expect_failure(result, "Head \"" + url + "\": " + c.reason);
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(std::filesystem::exists(destination(c.name)));
  }
  for (const auto& request : requests()) EXPECT_TRUE(request.starts_with("HEAD ")) << request;
}

TEST_F(DownloadFailureTest, HeadWithoutAResponse) {
  std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x.tar.gz";
  auto result = download(url);
  std::string prefix = "\nHead \"" + url + "\": ";
  size_t text = result.err.find(prefix);
  ASSERT_NE(text, std::string::npos) << result.err;
  expect_failure(result, result.err.substr(text + 1, result.err.size() - text - 2));
  EXPECT_NE(result.err.find("onnect", text), std::string::npos) << "names the refused connection";
}

TEST_F(DownloadFailureTest, TooManyRedirects) {
  server_.route("/loop", [](const HttpRequest& request, HttpConnection& connection) {
    respond(request, connection, 302, "", {"Location: /loop"});
  });
  std::string url = server_.url("/loop");
  auto result = download(url);
  expect_failure(result, "Head \"" + url + "\": Maximum (10) redirects followed");
  EXPECT_EQ(requests().size(), 11u) << "the first request and ten redirects";
}

TEST_F(DownloadFailureTest, BodyCutOffRemovesThePartialFile) {
  server_.route("/cut", [](const HttpRequest& request, HttpConnection& connection) {
    connection.send(test_support::http_head(200, {"Content-Length: 100000"}));
    if (request.method == "GET") connection.send(std::string(40000, 'c'));
  });
  std::string url = server_.url("/cut");
  auto result = download(url);
  expect_failure(result, "Get \"" + url + "\": transfer closed with 60000 bytes remaining to read");
  EXPECT_FALSE(std::filesystem::exists(destination("cut")));
}

TEST_F(DownloadFailureTest, WriteFailureNamesTheFile) {
  server_.serve("/big", std::string(1 << 20, 'b'));
  std::string url = server_.url("/big");
  // The child's files may not grow past 64 KiB: the copy fails like a full disk.
  auto result = start_download(url, settings(), {}, [] {
                  std::signal(SIGXFSZ, SIG_IGN);
                  rlimit limit{65536, 65536};
                  ::setrlimit(RLIMIT_FSIZE, &limit);
                })->wait();
  expect_failure(result, "write " + destination("big") + ": File too large");
  EXPECT_FALSE(std::filesystem::exists(destination("big")));
}

// A body longer than the HEAD announced stops the copy as soon as it exceeds
// it, whether the GET announces a longer length or none and sends without
// end: nothing fills the disk, and the file goes.
TEST_F(DownloadFailureTest, ABodyBeyondTheAnnouncedSizeIsCutAndRemoved) {
  const struct {
    const char* name;
    const char* get_head;
  } cases[] = {
      {"longer", "Content-Length: 100000000"},
      {"endless", "X-Length: none"},
  };
  for (const auto& c : cases) {
    server_.route(std::string("/") + c.name,
                  [&c](const HttpRequest& request, HttpConnection& connection) {
                    if (request.method == "HEAD") {
                      connection.send(test_support::http_head(200, {"Content-Length: 547"}));
                      return;
                    }
                    connection.send(test_support::http_head(200, {c.get_head}));
                    // Sends until the client goes.
                    while (connection.send(std::string(4096, 'e'))) {
                    }
                  });
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string url = server_.url(std::string("/") + c.name);
    auto result = download(url);
    expect_failure(result, "Get \"" + url + "\": the body exceeds the announced 547 bytes");
    EXPECT_FALSE(std::filesystem::exists(destination(c.name)));
  }
}

// A monitor that cannot open the file (here the server removes it while
// answering the HEAD) stops the transfer, which the server would hold for a
// minute: its failure is the download's, with the status 1.
TEST_F(DownloadFailureTest, AFailedMonitorEndsTheTransferWithItsOwnFailure) {
  std::string path = destination("vanishing");
  server_.route("/vanishing", [path](const HttpRequest& request, HttpConnection& connection) {
    if (request.method == "HEAD") std::filesystem::remove(path);
    connection.send(test_support::http_head(200, {"Content-Length: 1000"}));
    if (request.method == "GET") connection.wait_for_client_close(60);
  });
  auto start = std::chrono::steady_clock::now();
  ChildResult result = download(server_.url("/vanishing"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(result.err.ends_with("\nopen " + path + ": No such file or directory\n"))
      << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A body that trickles, a byte every tenth of a second, never lets the idle
// limit fire; the low-speed rule (here over a window of 1.5 s) ends it, and
// the partial file goes.
TEST_F(DownloadFailureTest, ATricklingBodyFailsTheLowSpeedRule) {
  server_.route("/trickle", [](const HttpRequest& request, HttpConnection& connection) {
    connection.send(test_support::http_head(200, {"Content-Length: 100000"}));
    if (request.method != "GET") return;
    while (connection.send("t")) std::this_thread::sleep_for(milliseconds(100));
  });
  DownloadSettings slow = settings();
  slow.low_speed_window = milliseconds(1500);
  std::string url = server_.url("/trickle");
  expect_failure(download(url, slow),
                 "Get \"" + url + "\": the body came at less than 1024 bytes a second over 1.5s");
  EXPECT_FALSE(std::filesystem::exists(destination("trickle")));
}

// With no size announced (0), a body without end is cut at the cap.
TEST_F(DownloadFailureTest, AnUnannouncedBodyIsCutAtTheCap) {
  server_.route("/unannounced", [](const HttpRequest& request, HttpConnection& connection) {
    if (request.method == "HEAD") {
      connection.send(test_support::http_head(200, {"Content-Length: 0"}));
      return;
    }
    connection.send(test_support::http_head(200, {"X-Length: none"}));
    while (connection.send(std::string(4096, 'u'))) {
    }
  });
  DownloadSettings capped = settings();
  capped.unannounced_body_cap = 10000;
  std::string url = server_.url("/unannounced");
  expect_failure(download(url, capped), "Get \"" + url +
                                            "\": the body exceeds 10000 bytes, the most taken "
                                            "when no size is announced");
  EXPECT_FALSE(std::filesystem::exists(destination("unannounced")));
}

// A server that keeps the connection alive with a byte at a time, or with
// headers without end, never completes its answer: the idle limit never
// fires, the answer limit and the bound on head bytes do. The HEAD and the
// GET's own head alike.
TEST_F(DownloadFailureTest, AnAnswerThatNeverCompletesIsBounded) {
  auto trickle = [](HttpConnection& connection) {
    connection.send("HTTP/1.1 200 Test\r\nX-Slow: ");
    while (connection.send("a")) std::this_thread::sleep_for(milliseconds(50));
  };
  server_.route("/trickle",
                [&](const HttpRequest&, HttpConnection& connection) { trickle(connection); });
  server_.route("/trickle-get", [&](const HttpRequest& request, HttpConnection& connection) {
    if (request.method == "HEAD") {
      connection.send(test_support::http_head(200, {"Content-Length: 10"}));
      return;
    }
    trickle(connection);
  });
  server_.route("/endless-head", [](const HttpRequest&, HttpConnection& connection) {
    connection.send("HTTP/1.1 200 Test\r\n");
    while (connection.send("X-Pad: " + std::string(1000, 'p') + "\r\n")) {
    }
  });
  DownloadSettings limits = settings();
  limits.answer_timeout = milliseconds(1500);

  std::string trickled = server_.url("/trickle");
  expect_failure(download(trickled, limits),
                 "Head \"" + trickled + "\": no complete answer within 1.5s");
  std::string trickled_get = server_.url("/trickle-get");
  expect_failure(download(trickled_get, limits),
                 "Get \"" + trickled_get + "\": no complete answer within 1.5s");
  EXPECT_FALSE(std::filesystem::exists(destination("trickle-get")));
  std::string endless = server_.url("/endless-head");
  expect_failure(download(endless, limits),
                 "Head \"" + endless + "\": the response heads exceed 262144 bytes");
}

// A server that goes silent fails the transfer after the idle limit, before
// the response and in the middle of the body alike.
TEST_F(DownloadFailureTest, SilentServerFailsAfterTheIdleLimit) {
  server_.route("/mute", [](const HttpRequest&, HttpConnection& connection) {
    connection.wait_for_client_close(20);
  });
  server_.route("/stall", [](const HttpRequest& request, HttpConnection& connection) {
    connection.send(test_support::http_head(200, {"Content-Length: 1000"}));
    if (request.method == "HEAD") return;
    connection.send(std::string(100, 's'));
    connection.wait_for_client_close(20);
  });
  DownloadSettings short_limits = settings();
  short_limits.idle_timeout = milliseconds(1200);

  std::string mute = server_.url("/mute");
  auto result = download(mute, short_limits);
  expect_failure(result, "Head \"" + mute + "\": no data received for 1.2s");

  std::string stall = server_.url("/stall");
  result = download(stall, short_limits);
  expect_failure(result, "Get \"" + stall + "\": no data received for 1.2s");
  EXPECT_FALSE(std::filesystem::exists(destination("stall")));
}

}  // namespace
}  // namespace runlift
