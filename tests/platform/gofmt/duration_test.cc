/*
 * Checks ParseDuration and DurationString against the "duration_parse" and "duration_string"
 * reference vectors, and checks the exact error texts, which quote the input after a "time: "
 * prefix.
 */
#include "platform/gofmt/duration.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/platform/gofmt/vectors.h"
#include "tests/testing/matchers.h"

namespace senlo::gofmt {
namespace {

using ::senlo::testing::HasError;
using ::senlo::testing::IsOkAndHolds;
using ::testing::HasSubstr;

TEST(DurationTest, ParsesReferenceVectors) {
  for (const auto& c : Vectors("duration_parse")) {
    const std::string in = c["in"];
    SCOPED_TRACE(in);
    // Each vector expects either an error, of which only the prefix is checked, or an exact
    // nanosecond count.
    if (c["error"].get<bool>()) {
      EXPECT_THAT(ParseDuration(in), HasError(HasSubstr("time: ")));
    } else {
      EXPECT_THAT(ParseDuration(in), IsOkAndHolds(std::chrono::nanoseconds(c["nanos"].get<int64_t>())));
    }
  }
}

TEST(DurationTest, ErrorTextsNameTheInput) {
  const struct {
    const char* in;
    const char* want;
  } kCases[] = {
      {"5", "time: missing unit in duration \"5\""},
      {"", "time: invalid duration \"\""},
      {"1x", "time: unknown unit \"x\" in duration \"1x\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
  };
  // 9223372036854775808 is 2^63, one past the largest int64 nanosecond count, so it is refused as
  // invalid rather than wrapping round.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_THAT(ParseDuration(c.in), HasError(c.want));
  }
}

TEST(DurationTest, PrintsReferenceVectors) {
  for (const auto& c : Vectors("duration_string")) {
    const int64_t nanos = c["nanos"];
    SCOPED_TRACE(nanos);
    EXPECT_EQ(DurationString(std::chrono::nanoseconds(nanos)), c["text"].get<std::string>());
  }
}

}  // namespace
}  // namespace senlo::gofmt
