/*
 * Decides whether a failed attempt should be retried. Both policies treat a 2xx answer without an
 * error as final, then ask IsErrorRetryableByDefault. That accepts transport network failures, an
 * "EOF" message, and service errors matched against a status-and-code table, falling back to the
 * 500 to 504 range. The eventual-consistency policy also retries the service errors in its own
 * table while the response's window is open.
 */
#include "sdk/common/retry/classification.h"

#include <string_view>

#include "platform/gofmt/sprintf.h"
#include "platform/gofmt/time.h"
#include "sdk/common/retry/sdk_log.h"
#include "sdk/common/serviceerror/service_failure.h"
#include "sdk/common/transport/transport_error.h"

namespace senlo::common::retry {
namespace {

struct ErrorEntry {
  int status;
  std::string_view code;
};

struct RetryEntry {
  int status;
  std::string_view code;
  bool retried;
};

// Consulted before the 5xx range, and the first entry whose status and code both match decides. A
// 501 with "MethodNotImplemented" is not retried although 501 is in the range, while a 501 with
// any other code is.
constexpr RetryEntry kRetriedByDefault[] = {
    {409, "IncorrectState", true},
    {429, "TooManyRequests", true},
    {501, "MethodNotImplemented", false},
};

// Matched on status and code together, so 409 appears twice with different codes, and a 404 with
// any other code is not affected.
constexpr ErrorEntry kAffectedByEventualConsistency[] = {
    {400, "RelatedResourceNotAuthorizedOrNotFound"}, {404, "NotAuthorizedOrNotFound"},
    {409, "NotAuthorizedOrResourceAlreadyExists"},   {409, "ResourceAlreadyExists"},
    {400, "InsufficientServicePermissions"},         {400, "ResourceDisabled"},
};

constexpr std::string_view kEndOfStream = "EOF";

// The status of an answer in 2xx without an error; nullopt otherwise.
std::optional<int> SuccessStatus(const KivOperationResponse& r) {
  // An error wins over any status, and an answer with no response or no status counts as not
  // successful.
  if (r.error || !r.response) return std::nullopt;
  const std::optional<int> status = r.response->HTTPStatusCode();
  if (!status || *status < 200 || *status >= 300) return std::nullopt;
  return status;
}

bool IsSuccessStatus(const KivOperationResponse& r) { return SuccessStatus(r).has_value(); }

std::string TimeText(std::chrono::system_clock::time_point t) {
  const gofmt::TimePoint nanos = std::chrono::time_point_cast<std::chrono::nanoseconds>(t);
  return gofmt::FormatTimeString(nanos, std::chrono::seconds(0), "UTC");
}

}  // namespace

bool DefaultShouldRetryOperation(const KivOperationResponse& r) {
  if (IsSuccessStatus(r)) return false;
  return IsErrorRetryableByDefault(r.error ? &*r.error : nullptr);
}

bool IsErrorRetryableByDefault(const Error* error) {
  if (error == nullptr) return false;
  // End of stream is recognised by the message text alone.
  if (IsNetworkError(*error) || error->Message() == kEndOfStream) return true;
  if (const serviceerror::ServiceError* se = serviceerror::IsServiceError(*error)) {
    for (const RetryEntry& e : kRetriedByDefault) {
      if (e.status == se->GetHTTPStatusCode() && e.code == se->GetCode()) return e.retried;
    }
    // Any other service error is retried only for 500 to 504; a 505 or a 400 is not.
    return se->GetHTTPStatusCode() >= 500 && se->GetHTTPStatusCode() <= 504;
  }
  return false;
}

bool IsNetworkError(const Error& error) {
  // Only the transport's own kind counts: a service answer's text may name any failure.
  const auto* transport = error.Find<transport::TransportErrorDetail>();
  return transport != nullptr && transport::IsNetworkFailure(transport->failure);
}

bool EventuallyConsistentShouldRetryOperation(const KivOperationResponse& r,
                                              std::chrono::system_clock::time_point now) {
  if (const std::optional<int> status = SuccessStatus(r)) {
    LogDebug(gofmt::Sprintf("EC.ShouldRetryOperation, status = %v, 2xx, returning false", *status));
    return false;
  }
  const Error* error = r.error ? &*r.error : nullptr;
  if (IsErrorRetryableByDefault(error)) return true;
  // Past this point only service errors can qualify: a plain error the default rules rejected is
  // never retried here.
  if (error == nullptr || serviceerror::IsServiceError(*error) == nullptr) return false;
  // The window counts as open while its end is at or after now, so an end exactly equal to now
  // still retries.
  if (!r.end_of_window_time || *r.end_of_window_time < now) {
    LogDebug(
        gofmt::Sprintf("EC.ShouldRetryOperation, no EC or in the past, returning false: endOfWindowTime = %v, now = %v",
                       r.end_of_window_time ? TimeText(*r.end_of_window_time) : std::string("<nil>"), TimeText(now)));
    return false;
  }
  if (IsErrorAffectedByEventualConsistency(*error)) {
    LogDebug(gofmt::Sprintf("EC.ShouldRetryOperation, affected by EC, EC is present: endOfWindowTime = %v, now = %v",
                            TimeText(*r.end_of_window_time), TimeText(now)));
    return true;
  }
  return false;
}

bool IsErrorAffectedByEventualConsistency(const Error& error) {
  const serviceerror::ServiceError* se = serviceerror::IsServiceError(error);
  if (se == nullptr) return false;
  for (const ErrorEntry& e : kAffectedByEventualConsistency) {
    if (e.status == se->GetHTTPStatusCode() && e.code == se->GetCode()) return true;
  }
  return false;
}

}  // namespace senlo::common::retry
