#include "sdk/common/retry/classification.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>
#include <string_view>

#include "platform/errno_text.h"
#include "platform/gofmt/sprintf.h"
#include "platform/gofmt/time.h"
#include "sdk/common/retry/sdk_log.h"
#include "sdk/common/serviceerror/service_failure.h"
#include "sdk/common/transport/curl_dispatcher.h"

namespace senlo::common {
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

constexpr RetryEntry kRetriedByDefault[] = {
    {409, "IncorrectState", true},
    {429, "TooManyRequests", true},
    {501, "MethodNotImplemented", false},
};

constexpr ErrorEntry kAffectedByEventualConsistency[] = {
    {400, "RelatedResourceNotAuthorizedOrNotFound"}, {404, "NotAuthorizedOrNotFound"},
    {409, "NotAuthorizedOrResourceAlreadyExists"},   {409, "ResourceAlreadyExists"},
    {400, "InsufficientServicePermissions"},         {400, "ResourceDisabled"},
};

// Texts of the transport's errors for the three kinds of network failure.
constexpr std::string_view kTimeoutTexts[] = {"Timeout was reached", "timed out"};
constexpr std::string_view kBrokenConnectionTexts[] = {
    "Server returned nothing",                    // Closed before any answer.
    "Failure when receiving data from the peer",  // Broken while reading the answer.
    "Transferred a partial file",                 // Body shorter than announced.
};

constexpr std::string_view kEndOfStream = "EOF";

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The transport capitalises system error texts ("Connection reset by peer"); ours are in lower case.
bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
  const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  return !std::ranges::search(text, part, {}, lower, lower).empty();
}

bool IsSuccessStatus(const KivOperationResponse& r) {
  if (r.error) return false;
  if (!r.response) return false;
  const std::optional<int> status = r.response->HTTPStatusCode();
  return status && *status >= 200 && *status < 300;
}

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
  if (IsNetworkError(*error) || error->Message() == kEndOfStream) return true;
  if (const ServiceError* se = IsServiceError(*error)) {
    for (const RetryEntry& e : kRetriedByDefault) {
      if (e.status == se->GetHTTPStatusCode() && e.code == se->GetCode()) return e.retried;
    }
    return se->GetHTTPStatusCode() >= 500 && se->GetHTTPStatusCode() <= 504;
  }
  return false;
}

bool IsNetworkError(const Error& error) {
  if (const auto* transport = error.Find<TransportErrorDetail>()) {
    if (transport->failure == TransportFailure::kTimeout || transport->failure == TransportFailure::kConnectionReset) {
      return true;
    }
  }
  const std::string reset = platform::ErrnoText(ECONNRESET);
  for (const Error* e = &error; e != nullptr; e = e->Cause()) {
    if (ContainsIgnoringCase(e->Message(), reset)) return true;
  }
  for (std::string_view text : kTimeoutTexts) {
    if (Contains(error.Message(), text)) return true;
  }
  for (std::string_view text : kBrokenConnectionTexts) {
    if (Contains(error.Message(), text)) return true;
  }
  return false;
}

bool EventuallyConsistentShouldRetryOperation(const KivOperationResponse& r,
                                              std::chrono::system_clock::time_point now) {
  if (IsSuccessStatus(r)) {
    LogDebug(
        gofmt::Sprintf("EC.ShouldRetryOperation, status = %v, 2xx, returning false", *r.response->HTTPStatusCode()));
    return false;
  }
  const Error* error = r.error ? &*r.error : nullptr;
  if (IsErrorRetryableByDefault(error)) return true;
  if (error == nullptr || IsServiceError(*error) == nullptr) return false;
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
  const ServiceError* se = IsServiceError(error);
  if (se == nullptr) return false;
  for (const ErrorEntry& e : kAffectedByEventualConsistency) {
    if (e.status == se->GetHTTPStatusCode() && e.code == se->GetCode()) return true;
  }
  return false;
}

}  // namespace senlo::common
