#pragma once

// Building HTTP requests from request records (see record.h for the field tables).
//
//   Result<HttpRequest> request =
//       MakeDefaultHTTPRequestWithTaggedStructAndExtraHeaders("POST", "/metrics", record, extra_headers, clock);

#include <map>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/error.h"
#include "sdk/common/http/http.h"
#include "sdk/common/marshal/record.h"

namespace senlo::common::marshal {

using ExtraHeaders = std::map<std::string, std::string, std::less<>>;

// 16 bytes of the OS CSPRNG as 32 lower-case hex digits.
[[nodiscard]] Result<std::string> NewRequestId();

// A request with Content-Length "0", Date (now, HTTP form), vym-client-info and Accept "*/*",
// the method and the URL path; host and scheme are left to the caller.
http::HttpRequest MakeDefaultHTTPRequest(std::string_view method, std::string_view path, const platform::Clock& clock);

// Writes every tagged field of `record` into `request`: headers, header collections, path,
// query and body. Stops at the first error, leaving a partly built request.
[[nodiscard]] Result<void> HTTPRequestMarshaller(const RecordType& type, const void* record,
                                                 http::HttpRequest& request);
template <internal::Record R>
[[nodiscard]] Result<void> HTTPRequestMarshaller(const R& record, http::HttpRequest& request) {
  return HTTPRequestMarshaller(R::Type(), &record, request);
}
// A null record fails with "can not marshal to request a pointer to structure".
template <internal::Record R>
[[nodiscard]] Result<void> HTTPRequestMarshaller(const R* record, http::HttpRequest& request) {
  if (record == nullptr) return Fail("can not marshal to request a pointer to structure");
  return HTTPRequestMarshaller(R::Type(), record, request);
}

template <internal::Record R>
[[nodiscard]] Result<http::HttpRequest> MakeDefaultHTTPRequestWithTaggedStruct(std::string_view method,
                                                                               std::string_view path, const R& record,
                                                                               const platform::Clock& clock) {
  http::HttpRequest request = MakeDefaultHTTPRequest(method, path, clock);
  if (Result<void> ok = HTTPRequestMarshaller(record, request); !ok) return std::unexpected(std::move(ok.error()));
  return request;
}

// As above, then every extra header replaces any header of its name.
template <internal::Record R>
[[nodiscard]] Result<http::HttpRequest> MakeDefaultHTTPRequestWithTaggedStructAndExtraHeaders(
    std::string_view method, std::string_view path, const R& record, const ExtraHeaders& extra_headers,
    const platform::Clock& clock) {
  http::HttpRequest request = MakeDefaultHTTPRequest(method, path, clock);
  Result<void> ok = HTTPRequestMarshaller(record, request);
  for (const auto& [name, value] : extra_headers) request.header.Set(name, value);
  if (!ok) return std::unexpected(std::move(ok.error()));
  return request;
}

}  // namespace senlo::common::marshal
