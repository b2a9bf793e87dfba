// Which proxy a request goes through, from the usual environment variables.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace runlift {

struct ProxyChoice {
  std::string proxy;     // empty: connect directly
  std::string no_proxy;  // hosts reached directly even with a proxy
};

// Reads one environment variable; nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The proxy for `url` by its scheme: HTTPS_PROXY or https_proxy for https,
// HTTP_PROXY or http_proxy for anything else (the upper-case name wins; an
// empty value counts as unset); the exceptions from NO_PROXY or no_proxy.
// Under CGI (REQUEST_METHOD set and not empty) HTTP_PROXY is ignored, since there it may
// come from a web request's "Proxy:" header; http_proxy still counts.
ProxyChoice proxy_for_url(std::string_view url, const EnvironmentLookup& lookup);

// The process's own environment.
std::optional<std::string> process_environment(const char* name);

}  // namespace runlift
