/*
 * Tests retry classification. It covers which service errors are retryable by status and code,
 * which errors count as network errors, how DefaultShouldRetryOperation decides from a response
 * and error pair, and how the eventual-consistency predicate retries certain codes only while a
 * window is open. Network classification follows the transport failure kind attached to an error,
 * and it finds that kind through a wrapping Error as well. The window checks use a fixed instant
 * so that their outcomes do not depend on the real clock.
 */
#include "sdk/common/retry/classification.h"

#include <gtest/gtest.h>

#include "sdk/common/transport/transport_error.h"
#include "tests/sdk/common/retry/retry_testing.h"

namespace senlo::common::retry {
namespace {

using namespace std::chrono_literals;

TEST(ClassificationTest, RetryableByDefault) {
  // The rules shown here are as follows. 409 is retryable only with IncorrectState. 501 is
  // retryable unless its code is MethodNotImplemented. 429, 500, 502, 503 and 504 are retryable,
  // while 505 and the other 4xx codes listed are not.
  const struct {
    int status;
    std::string code;
    bool want;
  } kCases[] = {
      {409, "IncorrectState", true},
      {429, "TooManyRequests", true},
      {501, "MethodNotImplemented", false},
      {500, "InternalError", true},
      {502, "", true},
      {503, "", true},
      {504, "", true},
      {501, "Other", true},
      {505, "", false},
      {400, "InvalidParameter", false},
      {404, "NotAuthorizedOrNotFound", false},
      {409, "Conflict", false},
      {401, "NotAuthenticated", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.status << " " << c.code);
    const Error error = ServiceErrorOf(c.status, c.code);
    EXPECT_EQ(IsErrorRetryableByDefault(&error), c.want);
  }
}

// Only the kind the transport attached makes a network error; the same words in a plain error
// (a service's text, a wrapped message) do not.
TEST(ClassificationTest, OtherErrors) {
  // Reset, timeout, refused connection, DNS and TLS handshake failures are network errors and are
  // retried. Certificate, canceled, too-large and bad-request failures are neither, even when the
  // message says "timed out". A plain "EOF" is retried without being a network error.
  const struct {
    Error error;
    bool network, retryable;
  } kCases[] = {
      {transport::TransportError(transport::TransportFailure::kConnectionReset, "Post \"https://h/\": stream broke"),
       true, true},
      {transport::TransportError(transport::TransportFailure::kTimeout, "Post \"https://h/\": slow"), true, true},
      {transport::TransportError(transport::TransportFailure::kConnectRefused, "Post \"https://h/\": no"), true, true},
      {transport::TransportError(transport::TransportFailure::kDns, "Post \"https://h/\": no such host"), true, true},
      {transport::TransportError(transport::TransportFailure::kTlsHandshake, "Post \"https://h/\": handshake"), true,
       true},
      {Error("posting", transport::TransportError(transport::TransportFailure::kConnectionReset, "Recv failure")), true,
       true},
      {transport::TransportError(transport::TransportFailure::kTls, "Post \"https://h/\": bad certificate"), false,
       false},
      {transport::TransportError(transport::TransportFailure::kCanceled, "Post \"https://h/\": context canceled"),
       false, false},
      {transport::TransportError(transport::TransportFailure::kTooLarge, "Post \"https://h/\": timed out"), false,
       false},
      {transport::TransportError(transport::TransportFailure::kBadRequest, "Post \"https://h/\": no Host"), false,
       false},
      {Error("Recv failure: Connection reset by peer"), false, false},
      {Error("posting: attempt", Error("Connection reset by peer")), false, false},
      {Error("write socket: connection reset by peer"), false, false},
      {Error("Operation timed out after 60001 milliseconds with 0 bytes received"), false, false},
      {Error("Server returned nothing (no headers, no data)"), false, false},
      {Error("EOF"), false, true},
      {Error("can not marshal a nil pointer"), false, false},
      {Error("circuit breaker is open"), false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error.Message());
    EXPECT_EQ(IsNetworkError(c.error), c.network);
    EXPECT_EQ(IsErrorRetryableByDefault(&c.error), c.retryable);
  }
  // A null error pointer is never retryable.
  EXPECT_FALSE(IsErrorRetryableByDefault(nullptr));
}

TEST(ClassificationTest, DefaultShouldRetryOperation) {
  auto ok = std::make_shared<FakeResponse>(200);
  auto unavailable = std::make_shared<FakeResponse>(503);
  // A successful response with no error is not retried.
  EXPECT_FALSE(DefaultShouldRetryOperation({.response = ok}));
  EXPECT_TRUE(DefaultShouldRetryOperation({.response = unavailable, .error = ServiceErrorOf(503, "")}));
  // The decision follows the error's status, not the response's: a 503 response carrying a 400
  // error is not retried.
  EXPECT_FALSE(DefaultShouldRetryOperation({.response = unavailable, .error = ServiceErrorOf(400, "")}));
  // Without any response, a transport reset alone is enough to retry.
  EXPECT_TRUE(DefaultShouldRetryOperation(
      {.error = transport::TransportError(transport::TransportFailure::kConnectionReset, "Connection reset by peer")}));
}

TEST(ClassificationTest, EventualConsistencyRetriesItsErrorsOnlyInsideTheWindow) {
  // A fixed instant is used, so window ends before and after it are chosen exactly.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1714566605));
  const struct {
    int status;
    std::string code;
    std::optional<std::chrono::system_clock::time_point> end;
    bool want;
  } kCases[] = {
      {404, "NotAuthorizedOrNotFound", now + 10s, true},
      {404, "NotAuthorizedOrNotFound", now - 1s, false},
      {404, "NotAuthorizedOrNotFound", std::nullopt, false},
      {400, "RelatedResourceNotAuthorizedOrNotFound", now + 10s, true},
      {409, "NotAuthorizedOrResourceAlreadyExists", now + 10s, true},
      {409, "ResourceAlreadyExists", now + 10s, true},
      {400, "InsufficientServicePermissions", now + 10s, true},
      {400, "ResourceDisabled", now + 10s, true},
      {400, "InvalidParameter", now + 10s, false},
      {503, "", std::nullopt, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.status << " " << c.code << " window " << c.end.has_value());
    const KivOperationResponse r{.response = std::make_shared<FakeResponse>(c.status),
                                 .error = ServiceErrorOf(c.status, c.code),
                                 .end_of_window_time = c.end};
    EXPECT_EQ(EventuallyConsistentShouldRetryOperation(r, now), c.want);
  }
  // A 204 response with no error is not retried.
  EXPECT_FALSE(EventuallyConsistentShouldRetryOperation({.response = std::make_shared<FakeResponse>(204)}, now));
  // A plain error with no response is not retried, even inside an open window.
  EXPECT_FALSE(EventuallyConsistentShouldRetryOperation({.error = Error("bad"), .end_of_window_time = now + 1s}, now));
}

}  // namespace
}  // namespace senlo::common::retry
