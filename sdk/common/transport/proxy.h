#pragma once

// Proxies from the standard environment variables: HTTPS_PROXY for https URLs, HTTP_PROXY for
// http ones (the upper-case names win over the lower-case ones), NO_PROXY for exceptions.
// Requests to localhost and loopback addresses never go through a proxy.

#include <optional>
#include <string>

#include "platform/env.h"
#include "sdk/common/http/url.h"

namespace senlo::common::transport {

struct ProxyEnvironment {
  std::string http_proxy;
  std::string https_proxy;
  std::string no_proxy;  // Comma-separated: "*", hosts, ".domain" suffixes, "host:port", IPs.

  static ProxyEnvironment FromEnv(const platform::Env& env);
  // The proxy URL for `url` ("http://host:port"), or nullopt for a direct connection.
  std::optional<std::string> ProxyFor(const http::Url& url) const;
};

}  // namespace senlo::common::transport
