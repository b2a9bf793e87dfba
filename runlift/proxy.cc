/*
 * Picks a proxy and its exceptions from environment variables read through a lookup the caller
 * passes, so tests can feed a map and real runs the process environment. first_set takes the first
 * name with a non-empty value, and has_https_scheme decides which names apply.
 */
#include "runlift/proxy.h"

#include <cstdlib>

namespace runlift {
namespace {

// The value of the first of `names` that is set and not empty.
std::string first_set(const EnvironmentLookup& lookup, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::optional<std::string> value = lookup(name);
    if (value.has_value() && !value->empty()) return *value;
  }
  return "";
}

bool has_https_scheme(std::string_view url) {
  constexpr std::string_view kHttps = "https://";
  if (url.size() < kHttps.size()) return false;
  for (size_t i = 0; i < kHttps.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kHttps[i]) return false;
  }
  return true;
}

}  // namespace

ProxyChoice proxy_for_url(std::string_view url, const EnvironmentLookup& lookup) {
  ProxyChoice choice;
  if (has_https_scheme(url)) {
    choice.proxy = first_set(lookup, {"HTTPS_PROXY", "https_proxy"});
  } else if (!first_set(lookup, {"REQUEST_METHOD"}).empty()) {
    choice.proxy = first_set(lookup, {"http_proxy"});
  } else {
    choice.proxy = first_set(lookup, {"HTTP_PROXY", "http_proxy"});
  }
  // The exceptions are read for every scheme, whether or not a proxy was found.
  choice.no_proxy = first_set(lookup, {"NO_PROXY", "no_proxy"});
  return choice;
}

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace runlift
