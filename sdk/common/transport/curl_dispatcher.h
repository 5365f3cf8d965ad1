#pragma once

// The HTTP dispatcher the library sends everything through, over libcurl. Easy handles are
// pooled; each keeps its own connections and TLS sessions between the requests it carries, so
// a thread that takes a handle from the pool reuses that handle's connection. One share per
// dispatcher carries the DNS cache. Redirects are followed here (see redirect.h).
//
//   auto dispatcher = NewCurlDispatcher({.timeout = 10s, .proxy = ProxyMode::kNone}, env);
//   Result<HttpResponse> response = dispatcher->Do(request);

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"
#include "sdk/common/http/http.h"
#include "sdk/common/transport/tls_config.h"
#include "sdk/common/transport/transport_error.h"

namespace senlo::common::transport {

enum class ProxyMode { kFromEnvironment, kNone };
enum class HttpVersion { kHttp2WhenOffered, kHttp11Only };

struct CurlDispatcherOptions {
  std::chrono::milliseconds timeout{60000};                 // Whole exchange; 0 means none.
  std::chrono::milliseconds connect_timeout{40000};         // TCP connect and TLS handshake.
  std::chrono::milliseconds tcp_keepalive{30000};           // Probe interval; 0 turns probes off.
  std::chrono::milliseconds expect_continue_timeout{1000};  // Wait for "100 Continue" when asked.
  std::chrono::seconds idle_timeout{90};                    // Idle connections older than this are closed.
  long max_idle_connections = 100;                          // Over all pooled handles together.
  ProxyMode proxy = ProxyMode::kFromEnvironment;
  HttpVersion http_version = HttpVersion::kHttp2WhenOffered;
  TLSConfig tls;
  size_t max_response_bytes = size_t{64} << 20;  // Larger bodies fail the exchange.
  // "host:port:to-host:to-port": connect there instead, while the URL and the Host header stay
  // as written (lets tests reach an endpoint written with its default port).
  std::vector<std::string> connect_to;
};

// A dispatcher that can make another like itself (time limits, connection settings, HTTP
// version) that uses `tls` instead of its own TLS settings and never a proxy: a client that
// trusts private roots talks to its service directly.
class TlsReconfigurable {
 public:
  virtual ~TlsReconfigurable() = default;
  [[nodiscard]] virtual Result<std::shared_ptr<http::HTTPRequestDispatcher>> WithTls(const TLSConfig& tls) = 0;
};

// Every error of Do() carries a TransportErrorDetail. Proxy variables are read from `env` once,
// here. The dispatcher is TlsReconfigurable.
[[nodiscard]] std::unique_ptr<http::HTTPRequestDispatcher> NewCurlDispatcher(const CurlDispatcherOptions& options,
                                                                             const platform::Env& env);

}  // namespace senlo::common::transport
