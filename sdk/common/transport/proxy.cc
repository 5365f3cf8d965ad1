/*
 * Chooses the proxy for a URL from the HTTP_PROXY, HTTPS_PROXY and NO_PROXY environment settings.
 * FromEnv reads each setting once, preferring the upper-case name. ProxyFor picks the proxy by the
 * URL's scheme, splits the URL's host into host and port, and lowercases the host. It fills in the
 * scheme's default port, then connects directly for loopback hosts and NO_PROXY matches.
 */
#include "sdk/common/transport/proxy.h"

#include <arpa/inet.h>

#include <algorithm>

#include "platform/ascii.h"

namespace senlo::common::transport {
namespace {

// Text made only of spaces and tabs yields an empty view.
std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// An upper-case variable that is set but empty counts as unset, so the lower-case one is used.
std::string FirstSet(const platform::Env& env, const char* upper, const char* lower) {
  std::string value = env.Get(upper);
  return value.empty() ? env.Get(lower) : value;
}

// Splits "host:port", "[v6]:port", "host" into host and port.
void SplitHostPort(std::string_view hostport, std::string& host, std::string& port) {
  // Without a closing bracket the host is everything after '[' and the port stays untouched.
  if (!hostport.empty() && hostport.front() == '[') {
    const size_t close = hostport.find(']');
    host = std::string(hostport.substr(1, close - 1));
    if (close != std::string_view::npos && close + 1 < hostport.size() && hostport[close + 1] == ':') {
      port = std::string(hostport.substr(close + 2));
    }
    return;
  }
  const size_t colon = hostport.rfind(':');
  // Only a lone colon separates a port: "example.com:8080" splits, while a bare IPv6 "::1" stays
  // whole as the host.
  if (colon != std::string_view::npos && hostport.find(':') == colon) {
    host = std::string(hostport.substr(0, colon));
    port = std::string(hostport.substr(colon + 1));
  } else {
    host = std::string(hostport);
  }
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool Excluded(std::string_view no_proxy, const std::string& host, const std::string& port) {
  while (!no_proxy.empty()) {
    const size_t comma = no_proxy.find(',');
    const std::string entry = platform::ToLower(Trimmed(no_proxy.substr(0, comma)));
    no_proxy = comma == std::string_view::npos ? std::string_view() : no_proxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string entry_host, entry_port;
    SplitHostPort(entry, entry_host, entry_port);
    if (!entry_port.empty() && entry_port != port) continue;
    // "*.example.com" becomes ".example.com" and then matches like a dot entry: any subdomain, or
    // example.com itself.
    if (entry_host.starts_with("*.")) entry_host.erase(0, 1);
    if (entry_host.starts_with(".")) {
      if (host.ends_with(entry_host) || host == entry_host.substr(1)) return true;
    } else if (host == entry_host || host.ends_with("." + entry_host)) {
      return true;
    }
  }
  return false;
}

}  // namespace

ProxyEnvironment ProxyEnvironment::FromEnv(const platform::Env& env) {
  return ProxyEnvironment{.http_proxy = FirstSet(env, "HTTP_PROXY", "http_proxy"),
                          .https_proxy = FirstSet(env, "HTTPS_PROXY", "https_proxy"),
                          .no_proxy = FirstSet(env, "NO_PROXY", "no_proxy")};
}

std::optional<std::string> ProxyEnvironment::ProxyFor(const http::Url& url) const {
  // Schemes other than http and https never get a proxy.
  const std::string& proxy = url.scheme == "https" ? https_proxy : url.scheme == "http" ? http_proxy : std::string();
  if (proxy.empty()) return std::nullopt;
  std::string host, port;
  SplitHostPort(url.host, host, port);
  host = platform::ToLower(host);
  if (port.empty()) port = url.scheme == "https" ? "443" : "80";
  if (IsLoopback(host) || Excluded(no_proxy, host, port)) return std::nullopt;
  if (proxy.find("://") == std::string::npos) return "http://" + proxy;
  return proxy;
}

}  // namespace senlo::common::transport
