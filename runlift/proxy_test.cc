/*
 * Checks proxy_for_url against a table of URLs and environments, each served through a map-backed
 * lookup, covering the letter case of names and scheme, empty values, CGI and names that must be
 * ignored.
 */
#include "runlift/proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace runlift {
namespace {

TEST(ProxyForUrl, ChoosesBySchemeLetterCaseAndCgi) {
  using Env = std::map<std::string, std::string>;
  // The ALL_PROXY and all_proxy rows show those names are never read, and an HTTPS_PROXY alone
  // gives an http URL no proxy.
  const struct {
    const char* url;
    Env env;
    const char* proxy;
    const char* no_proxy;
  } cases[] = {
      {"http://h/a", {}, "", ""},
      {"http://h/a", {{"HTTP_PROXY", "up:1"}}, "up:1", ""},
      {"http://h/a", {{"http_proxy", "low:1"}}, "low:1", ""},
      {"http://h/a", {{"HTTP_PROXY", "up:1"}, {"http_proxy", "low:1"}}, "up:1", ""},
      {"http://h/a", {{"HTTP_PROXY", ""}, {"http_proxy", "low:1"}}, "low:1", ""},
      // Under CGI the upper-case name may come from a request's Proxy header.
      {"http://h/a", {{"HTTP_PROXY", "up:1"}, {"REQUEST_METHOD", "GET"}}, "", ""},
      {"http://h/a",
       {{"HTTP_PROXY", "up:1"}, {"http_proxy", "low:1"}, {"REQUEST_METHOD", "GET"}},
       "low:1",
       ""},
      {"http://h/a", {{"HTTP_PROXY", "up:1"}, {"REQUEST_METHOD", ""}}, "up:1", ""},
      {"http://h/a", {{"HTTPS_PROXY", "s:1"}}, "", ""},
      {"https://h/a", {{"HTTPS_PROXY", "s:1"}, {"HTTP_PROXY", "up:1"}}, "s:1", ""},
      {"HTTPS://h/a", {{"https_proxy", "s:2"}}, "s:2", ""},
      {"https://h/a", {{"HTTPS_PROXY", "s:1"}, {"REQUEST_METHOD", "GET"}}, "s:1", ""},
      {"http://h/a", {{"ALL_PROXY", "all:1"}, {"all_proxy", "all:1"}}, "", ""},
      {"http://h/a", {{"NO_PROXY", "a.b"}, {"no_proxy", "c.d"}}, "", "a.b"},
      {"http://h/a", {{"no_proxy", "c.d"}}, "", "c.d"},
  };
  for (const auto& c : cases) {
    // Names absent from the map yield nothing while a present empty value comes back empty, so
    // both ways of being unset are exercised.
    auto lookup = [&c](const char* name) -> std::optional<std::string> {
      auto found = c.env.find(name);
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    ProxyChoice choice = proxy_for_url(c.url, lookup);
    std::string context = c.url;
    // The URL and every variable go into the failure message, so a failing row can be found.
    for (const auto& [name, value] : c.env) context += " " + name + "=" + value;
    EXPECT_EQ(choice.proxy, c.proxy) << context;
    EXPECT_EQ(choice.no_proxy, c.no_proxy) << context;
  }
}

}  // namespace
}  // namespace runlift
