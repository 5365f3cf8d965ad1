#pragma once

// One dispatch of a prepared, signed request, with the library's request and response dumps;
// an HTTP status from 300 to 599 becomes a service failure.

#include "platform/clock.h"
#include "sdk/common/client/base_client.h"
#include "sdk/common/http/http.h"
#include "sdk/common/serviceerror/service_failure.h"

namespace senlo::common::client {

// Bodies above this size are neither read into memory for logging nor dumped.
inline constexpr int64_t kMaxBodyLenForDebug = 1024000;

// Sends `request`; on a failure status the response comes back with its ServiceFailure error,
// its body still readable. With `secret_bodies` no dump shows a body of the exchange, only a
// marker; without it, a body that carries a credential is still replaced by the marker.
CallOutcome HttpDo(http::HTTPRequestDispatcher& dispatcher, http::HttpRequest& request, const platform::Clock& clock,
                   bool secret_bodies = false);

// The failure record of `response` to `request`: status, request id, time, request target and
// the fields of the JSON error body.
serviceerror::ServiceFailure NewServiceFailureFromResponse(const http::HttpRequest& request,
                                                           const http::HttpResponse& response,
                                                           const platform::Clock& clock);

}  // namespace senlo::common::client
