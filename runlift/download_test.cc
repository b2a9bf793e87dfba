#include "runlift/download.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <thread>

#include "runlift/constants.h"
#include "tests/support/download_fixture.h"
#include "tests/support/wait_until.h"

namespace runlift {
namespace {

using test_support::DownloadTest;
using test_support::file_mode;
using test_support::HttpConnection;
using test_support::HttpRequest;
using test_support::read_file;

std::string random_bytes(size_t size) {
  std::mt19937 generator(12345);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

TEST(DownloadFileName, TakesTheLastElementOfThePlainText) {
  const struct {
    const char* url;
    const char* name;
  } cases[] = {
      {"http://h/download/Debian10-php/7.40.tar.gz", "7.40.tar.gz"},
      {"http://h/dir/", "dir"},
      {"http://h/dir///", "dir"},
      {"http://h/f?x=1#y", "f?x=1#y"},
      {"http://h/a?b=/c", "c"},
      {"http://h", "h"},
      {"plain", "plain"},
      {"", "."},
      {"/", "/"},
      {"///", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_file_name(c.url), c.name) << '"' << c.url << '"';
}

TEST(ParseContentLength, AcceptsOnlyASignAndDecimalDigitsWithin64Bits) {
  const struct {
    const char* value;
    std::int64_t size;  // when accepted
    const char* error;  // empty when accepted
  } cases[] = {
      {"0", 0, ""},
      {"123", 123, ""},
      {"+5", 5, ""},
      {"-3", -3, ""},
      {"007", 7, ""},
      {"9223372036854775807", 9223372036854775807, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"", 0, "invalid Content-Length \"\": not a decimal integer"},
      {" 5", 0, "invalid Content-Length \" 5\": not a decimal integer"},
      {"5 ", 0, "invalid Content-Length \"5 \": not a decimal integer"},
      {"+", 0, "invalid Content-Length \"+\": not a decimal integer"},
      {"-", 0, "invalid Content-Length \"-\": not a decimal integer"},
      {"+-5", 0, "invalid Content-Length \"+-5\": not a decimal integer"},
      {"0x10", 0, "invalid Content-Length \"0x10\": not a decimal integer"},
      {"1.0", 0, "invalid Content-Length \"1.0\": not a decimal integer"},
      {"1_000", 0, "invalid Content-Length \"1_000\": not a decimal integer"},
      {"5, 5", 0, "invalid Content-Length \"5, 5\": not a decimal integer"},
      {"9223372036854775808", 0, "invalid Content-Length \"9223372036854775808\": out of range"},
      {"-9223372036854775809", 0, "invalid Content-Length \"-9223372036854775809\": out of range"},
      {"99999999999999999999999", 0,
       "invalid Content-Length \"99999999999999999999999\": out of range"},
  };
  for (const auto& c : cases) {
    std::int64_t size = -42;
    EXPECT_EQ(parse_content_length(c.value, &size), c.error) << '"' << c.value << '"';
    EXPECT_EQ(size, *c.error == '\0' ? c.size : -42) << '"' << c.value << '"';
  }
}

TEST_F(DownloadTest, StoresTheBodyUnderTheLastUrlElementAndLogsStartAndEnd) {
  const std::string body = random_bytes(3 << 20);
  server_.serve("/download/Debian10-php/7.40.tar.gz", body);
  std::string url = server_.url("/download/Debian10-php/7.40.tar.gz");

  auto result = download(url);

  EXPECT_EQ(result.exit_status, 0) << result.err;
  std::string path = destination("7.40.tar.gz");
  EXPECT_NE(path.find("downloads//7.40.tar.gz"), std::string::npos);
  EXPECT_TRUE(read_file(path) == body) << "stored bytes differ from the body";
  EXPECT_EQ(file_mode(path), 0644) << "0666 less the umask 022";
  auto messages = log_messages(result.err);
  ASSERT_EQ(messages.size(), 2u) << result.err;
  EXPECT_EQ(messages[0], "Downloading file 7.40.tar.gz from " + url + "\n");
  EXPECT_TRUE(RE2::FullMatch(messages[1], R"(Download completed in [0-9.]+(ms|s)\n)"))
      << messages[1];
  EXPECT_TRUE(RE2::FullMatch(result.out, R"((\d+%\n)*)")) << result.out;
  EXPECT_EQ(requests(), (std::vector<std::string>{"HEAD /download/Debian10-php/7.40.tar.gz",
                                                  "GET /download/Debian10-php/7.40.tar.gz"}));
}

// Whatever the final answer, its body is the file: an error page, and a
// redirect that leads nowhere (no usable Location, or a status not followed).
TEST_F(DownloadTest, StoresTheFinalAnswersBodyWhateverItsStatus) {
  const struct {
    int status;
    std::vector<std::string> headers;
  } cases[] = {
      {404, {}},
      {302, {"Location:"}},
      {301, {"Location: \t "}},
      {307, {}},
      {300, {"Location: /elsewhere"}},
  };
  int round = 0;
  for (const auto& c : cases) {
    std::string target = "/answer" + std::to_string(round++) + ".tar.gz";
    std::string page = "<html><body>" + std::to_string(c.status) + " page</body></html>";
    server_.route(target, [=](const HttpRequest& request, HttpConnection& connection) {
      respond(request, connection, c.status, page, c.headers);
    });
  }
  round = 0;
  for (const auto& c : cases) {
    std::string name = "answer" + std::to_string(round++) + ".tar.gz";
    std::string page = "<html><body>" + std::to_string(c.status) + " page</body></html>";
    auto result = download(server_.url("/" + name));

    EXPECT_EQ(result.exit_status, 0) << c.status << ": " << result.err;
    EXPECT_EQ(read_file(destination(name)), page) << c.status;
  }
  EXPECT_EQ(requests().size(), 2 * std::size(cases)) << "no redirect was followed";
}

// The expected size comes from the last response of the HEAD's redirect
// chain: 1000 bytes give the monitor's first line (the body is held until
// then, and an empty file counts as one byte) 0%, where a redirect's own
// length of 5 would give 20%.
TEST_F(DownloadTest, FollowsRedirectsAndTakesTheFinalContentLength) {
  auto redirect = [](int status, std::string to) {
    return [status, to](const HttpRequest& request, HttpConnection& connection) {
      respond(request, connection, status, "moved", {"Location: " + to});
    };
  };
  server_.route("/a", redirect(302, "/b"));
  server_.route("/b", redirect(301, server_.url("/c")));
  const std::string body = random_bytes(1000);
  server_.route("/c", [&](const HttpRequest& request, HttpConnection& connection) {
    connection.send(test_support::http_head(200, {"Content-Length: 1000"}));
    if (request.method == "HEAD") return;
    gate_.pass();
    connection.send(body);
  });

  auto child = start_download(server_.url("/a"), settings());
  EXPECT_TRUE(test_support::wait_until([&] { return lines_of(child->out_so_far()) >= 1; }));
  gate_.open();
  auto result = child->wait();

  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(destination("a")), body);
  EXPECT_TRUE(RE2::FullMatch(result.out, R"(0%\n(\d+%\n)*)")) << result.out;
  EXPECT_EQ(requests(), (std::vector<std::string>{"HEAD /a", "HEAD /b", "HEAD /c", "GET /a",
                                                  "GET /b", "GET /c"}));
}

// The body comes in four parts, each sent once the monitor has shown the
// one before: a line at once and one a period, each showing what has
// arrived, and none after the copy. The completion time includes the
// hand-over's wait: each line is a period after the one before it, and the
// monitor takes the done signal a period after the last.
TEST_F(DownloadTest, SlowBodyGivesALineEachSecondThenWaitsForTheMonitor) {
  server_.route("/slow.bin", [&](const HttpRequest& request, HttpConnection& connection) {
    connection.send(test_support::http_head(200, {"Content-Length: 4000"}));
    if (request.method == "HEAD") return;
    for (int part = 0; part < 4; ++part) {
      gate_.pass();
      connection.send(std::string(1000, static_cast<char>('a' + part)));
    }
  });

  auto child = start_download(server_.url("/slow.bin"), settings());
  for (const char* shown : {"0%\n", "25%\n", "50%\n", "75%\n"}) {
    EXPECT_TRUE(test_support::wait_until([&] { return child->out_so_far().ends_with(shown); }))
        << "waiting for " << shown << child->out_so_far();
    gate_.open();
  }
  auto result = child->wait();

  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(RE2::FullMatch(result.out, R"((0%\n)+(25%\n)+(50%\n)+(75%\n)+(100%\n)*)"))
      << result.out;
  auto messages = log_messages(result.err);
  ASSERT_EQ(messages.size(), 2u) << result.err;
  double seconds = 0;
  ASSERT_TRUE(RE2::FullMatch(messages[1], R"(Download completed in (\d+\.\d+)s\n)", &seconds))
      << messages[1];
  EXPECT_GE(seconds, static_cast<double>(lines_of(result.out) * kMonitorPeriod.count()))
      << result.out;
  EXPECT_EQ(read_file(destination("slow.bin")).size(), 4000u);
}

// With an expected size of 0 every line reads +Inf%, one a period until the
// copy ends: the GET's answer waits until two lines are out. The body the
// GET then brings is stored whole.
TEST_F(DownloadTest, ZeroExpectedSizePrintsInfinity) {
  const std::string body(3000, 'z');
  server_.route("/zero", [&](const HttpRequest& request, HttpConnection& connection) {
    if (request.method == "HEAD") {
      connection.send(test_support::http_head(200, {"Content-Length: 0"}));
      return;
    }
    gate_.pass();
    respond(request, connection, 200, body);
  });

  auto child = start_download(server_.url("/zero"), settings());
  EXPECT_TRUE(test_support::wait_until([&] { return lines_of(child->out_so_far()) >= 2; }));
  gate_.open();
  auto result = child->wait();

  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(RE2::FullMatch(result.out, R"((\+Inf%\n){2,})")) << result.out;
  EXPECT_EQ(read_file(destination("zero")), body);
}

// The upper-case HTTP_PROXY is honoured (libcurl alone would not), except
// under CGI; a proxied request arrives with the whole URL as its target.
TEST_F(DownloadTest, TakesTheProxyFromTheEnvironment) {
  std::string proxy = server_.url("");
  const struct {
    Environment environment;
    bool proxied;
  } cases[] = {
      {{}, false},
      {{{"HTTP_PROXY", proxy}}, true},
      {{{"http_proxy", proxy}}, true},
      {{{"HTTP_PROXY", proxy}, {"REQUEST_METHOD", "GET"}}, false},
      {{{"HTTP_PROXY", proxy}, {"NO_PROXY", "127.0.0.1"}}, false},
      {{{"ALL_PROXY", proxy}, {"all_proxy", proxy}}, false},
      {{{"HTTPS_PROXY", proxy}}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string target = "/file" + std::to_string(i);
    server_.serve(target, "direct");
    server_.serve(server_.url(target), "via proxy");
  }
  // Each download waits up to a second for the monitor's turn: run them side
  // by side, forked one after the other from this thread.
  std::vector<std::unique_ptr<test_support::ChildProcess>> children;
  for (size_t i = 0; i < std::size(cases); ++i) {
    children.push_back(
        start_download(server_.url("/file" + std::to_string(i)), settings(), cases[i].environment));
  }
  std::vector<test_support::ChildResult> results;
  for (auto& child : children) results.push_back(child->wait());
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(results[i].exit_status, 0) << results[i].err;
    EXPECT_EQ(read_file(destination("file" + std::to_string(i))),
              cases[i].proxied ? "via proxy" : "direct")
        << "case " << i;
  }
}

// Each request of a redirect chain goes through the proxy of its own
// scheme: an https target reached from an http address goes through
// HTTPS_PROXY (which the proxy sees as a CONNECT), never through HTTP_PROXY.
TEST_F(DownloadTest, EachRedirectTakesTheProxyOfItsOwnScheme) {
  const std::string https_target = "https://archive.invalid/7.40.tar.gz";
  auto to_https = [&](const test_support::HttpRequest& request,
                      test_support::HttpConnection& connection) {
    test_support::respond(request, connection, 302, "moved", {"Location: " + https_target});
  };
  server_.route("/hop", to_https);
  server_.route(server_.url("/hop"), to_https);
  std::string proxy = server_.url("");
  const struct {
    Environment environment;
    std::vector<std::string> requests;
  } cases[] = {
      {{{"HTTPS_PROXY", proxy}}, {"HEAD /hop", "CONNECT archive.invalid:443"}},
      {{{"https_proxy", proxy}, {"no_proxy", "other.invalid"}},
       {"HEAD /hop", "CONNECT archive.invalid:443"}},
      // The https request goes direct (and finds no such host): the http
      // proxy sees the first request only.
      {{{"HTTP_PROXY", proxy}}, {"HEAD " + server_.url("/hop")}},
  };
  for (const auto& c : cases) {
    size_t before = requests().size();
    test_support::ChildResult result = download(server_.url("/hop"), settings(), c.environment);
    EXPECT_EQ(result.exit_status, 2) << result.err;
    std::vector<std::string> all = requests();
    EXPECT_EQ(
        std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
        c.requests)
        << result.err;
    std::filesystem::remove(destination("hop"));
  }
}

}  // namespace
}  // namespace runlift
