#pragma once

// Which outcomes of an attempt deserve another one.

#include <chrono>

#include "platform/error.h"
#include "sdk/common/retry/retry_policy.h"

namespace senlo::common {

// False on success (no error, status 2xx); otherwise IsErrorRetryableByDefault.
bool DefaultShouldRetryOperation(const KivOperationResponse& r);

// Network errors and end of stream; service errors with 409 "IncorrectState", 429
// "TooManyRequests" and 500 to 504 (but 501 "MethodNotImplemented"). Nothing else.
bool IsErrorRetryableByDefault(const Error* error);

// A connection reset, a time-out, or a connection that broke before a complete answer.
bool IsNetworkError(const Error& error);

// DefaultShouldRetryOperation, plus, while the window (r.end_of_window_time) is open at `now`,
// the service errors that eventual consistency can cause.
bool EventuallyConsistentShouldRetryOperation(const KivOperationResponse& r, std::chrono::system_clock::time_point now);

// A service error of the eventual-consistency table (404 "NotAuthorizedOrNotFound", ...).
bool IsErrorAffectedByEventualConsistency(const Error& error);

}  // namespace senlo::common
