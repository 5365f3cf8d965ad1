#pragma once

// The library's own HTTP request and response, and the seam every request goes out through.
//
//   HttpRequest request{.method = "POST"};
//   request.url = *ParseUrl("https://telemetry.example/20180401/metrics");
//   request.header.Set("Content-Type", "application/json");
//   request.body = HttpBody::FromBytes(json);
//   Result<HttpResponse> response = dispatcher.Do(request);

#include <cstdint>
#include <stop_token>
#include <string>

#include "platform/error.h"
#include "sdk/common/http/body.h"
#include "sdk/common/http/header_map.h"
#include "sdk/common/http/url.h"

namespace senlo::common::http {

struct HttpRequest {
  std::string method = "GET";
  Url url;
  std::string host;  // Overrides url.host in the Host header when not empty.
  HeaderMap header;
  HttpBody body;
  int64_t content_length = 0;  // -1 when unknown.
  std::stop_token cancel;      // A stop request ends the exchange with an error.
};

// The Host header a request goes out with, and so the host line it is signed with: `host`
// when set, else the URL's host exactly as written (a default port stays).
inline const std::string& HostHeader(const HttpRequest& request) {
  return request.host.empty() ? request.url.host : request.host;
}

struct HttpResponse {
  int status_code = 0;
  std::string status;  // "200 OK".
  std::string proto = "HTTP/1.1";
  HeaderMap header;
  HttpBody body;                // Bytes in memory; the kNone kind when there was no body.
  int64_t content_length = -1;  // From the Content-Length header; -1 when unknown.
};

// Sends one request and returns the response, whatever its status. Implementations are
// thread-safe; `request` is only read, except that a stream body may be consumed.
class HTTPRequestDispatcher {
 public:
  virtual ~HTTPRequestDispatcher() = default;
  [[nodiscard]] virtual Result<HttpResponse> Do(HttpRequest& request) = 0;
};

}  // namespace senlo::common::http
