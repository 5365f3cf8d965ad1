#pragma once

// Which outcomes of an attempt deserve another one.

#include <chrono>

#include "platform/error.h"
#include "sdk/common/retry/retry_policy.h"

namespace senlo::common::retry {

// False on success (no error, status 2xx); otherwise IsErrorRetryableByDefault.
bool DefaultShouldRetryOperation(const KivOperationResponse& r);

// Network errors and end of stream; service errors with 409 "IncorrectState", 429
// "TooManyRequests" and 500 to 504 (but 501 "MethodNotImplemented"). Nothing else.
bool IsErrorRetryableByDefault(const Error* error);

// An error that carries a transport failure of the network (time-out, refused connection, name
// lookup, reset or broken connection, broken TLS handshake), anywhere along its causes. Never a
// service answer, whatever its text.
bool IsNetworkError(const Error& error);

// DefaultShouldRetryOperation, plus, while the window (r.end_of_window_time) is open at `now`,
// the service errors that eventual consistency can cause.
bool EventuallyConsistentShouldRetryOperation(const KivOperationResponse& r, std::chrono::system_clock::time_point now);

// A service error of the eventual-consistency table (404 "NotAuthorizedOrNotFound", ...).
bool IsErrorAffectedByEventualConsistency(const Error& error);

}  // namespace senlo::common::retry
