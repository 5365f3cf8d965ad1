/*
 * Defines gMock matchers for any value with has_value, operator* and error().Message(), as
 * Result<T> has. On a mismatch each one writes the error message, or "is a value", to the listener
 * so the failure shows why.
 */
#pragma once

// Matchers for Result<T>: IsOk(), IsOkAndHolds(m), HasError(m) where m matches the message.
//
//   EXPECT_THAT(ParseDuration("5"), HasError(HasSubstr("invalid duration")));

#include <gmock/gmock.h>

#include "platform/error.h"

namespace senlo::testing {

// The negated description is the one printed for Not(IsOk()).
MATCHER(IsOk, negation ? "is an error" : "is a value") {
  if (arg.has_value()) return true;
  *result_listener << "error: " << arg.error().Message();
  return false;
}

MATCHER_P(IsOkAndHolds, matcher, "is a value that " + ::testing::DescribeMatcher<decltype(matcher)>(matcher)) {
  if (!arg.has_value()) {
    *result_listener << "error: " << arg.error().Message();
    return false;
  }
  // Delegates to the inner matcher so its own explanation of the held value appears in the
  // failure.
  return ::testing::ExplainMatchResult(matcher, *arg, result_listener);
}

// The inner matcher is described as a matcher of std::string, so it must accept the message as a
// string.
MATCHER_P(HasError, matcher, "is an error whose message " + ::testing::DescribeMatcher<std::string>(matcher)) {
  if (arg.has_value()) {
    *result_listener << "is a value";
    return false;
  }
  *result_listener << "error: " << arg.error().Message();
  return ::testing::ExplainMatchResult(matcher, arg.error().Message(), result_listener);
}

}  // namespace senlo::testing
