#include "runlift/precondition_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"

namespace runlift {
namespace {

using std::chrono::milliseconds;
using test_support::HttpConnection;
using test_support::HttpRequest;

std::vector<std::string> lines_of(const std::vector<Verdict>& verdicts) {
  std::vector<std::string> lines;
  for (const Verdict& verdict : verdicts) lines.push_back(verdict_line(verdict));
  return lines;
}

// A server that takes the HEAD request and never answers: the archive's
// verdict says the check gave up when its limit ran out, and each verdict
// was handed on as soon as it was known, in order.
TEST(CheckPreconditions, AServerThatNeverAnswersIsGivenUpOnAndSaidSo) {
  test_support::HttpTestServer server;
  server.route(
      "/download/Debian10-php/7.40.tar.gz",
      [](const HttpRequest&, HttpConnection& connection) { connection.wait_for_client_close(60); });
  server.start();
  test_support::TempDir root;
  CheckContext context{
      .settings = {"127.0.0.1:" + std::to_string(server.port()), std::string(64, 'a'), ""},
      .root = root.path()};
  context.limits.answer_timeout = milliseconds(1200);
  std::vector<Verdict> handed_on;
  context.on_verdict = [&handed_on](const Verdict& verdict) { handed_on.push_back(verdict); };

  std::vector<Verdict> verdicts = check_preconditions(context);

  ASSERT_GE(verdicts.size(), 4u);
  EXPECT_EQ(verdict_line(verdicts[3]), "FAIL  archive: Head \"" +
                                           server.url("/download/Debian10-php/7.40.tar.gz") +
                                           "\": no complete answer within 1.2s\n");
  EXPECT_EQ(lines_of(handed_on), lines_of(verdicts));
}

}  // namespace
}  // namespace runlift
