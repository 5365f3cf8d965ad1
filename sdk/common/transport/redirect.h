#pragma once

// Redirects as the library's HTTP client follows them: a 301, 302, 303, 307 or 308 answer with
// a Location is followed, at most kMaxRedirects times; an answer that is still a redirect after
// that is handed back as it is, and the call pipeline makes it a service failure.

#include <optional>

#include "sdk/common/http/http.h"

namespace senlo::common::transport {

inline constexpr int kMaxRedirects = 10;

// The request to send after `answer` came back for `sent`, or nothing when the answer is not a
// redirect to follow (another status, no Location, or one that does not parse). 301, 302 and
// 303 turn every method but GET and HEAD into a GET without body; 307 and 308 repeat method
// and body. Toward another origin (scheme, host or port) the signature stays behind: the
// Authorization header, every header it signs and the other credential headers are dropped.
[[nodiscard]] std::optional<http::HttpRequest> RedirectedRequest(const http::HttpRequest& sent,
                                                                 const http::HttpResponse& answer);

}  // namespace senlo::common::transport
