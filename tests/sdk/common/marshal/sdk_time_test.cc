/*
 * Checks how SDKTime and SDKDate print and parse: one fixed instant shown with a -5 h offset, and
 * JSON decoding of null, valid and malformed texts.
 */
#include "sdk/common/marshal/sdk_time.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/testing/matchers.h"

namespace senlo::common::marshal {
namespace {

using ::senlo::testing::HasError;
using ::senlo::testing::IsOkAndHolds;

constexpr gofmt::TimePoint kT0{std::chrono::seconds(1714566605)};

TEST(SDKTimeTest, Texts) {
  // 120000000 ns is 0.12 s, printed as .12 with trailing zeros dropped; the -5 h offset shows
  // 12:30:05 UTC as 07:30:05.
  const SDKTime t{kT0 + std::chrono::nanoseconds(120000000), std::chrono::hours(-5)};
  EXPECT_EQ(t.RFC3339(), "2024-05-01T07:30:05.12-05:00");
  EXPECT_EQ(t.String(), "2024-05-01 07:30:05.12 -0500 -0500");
  EXPECT_EQ(SDKDate{kT0}.String(), "2024-05-01");
}

TEST(SDKTimeTest, FromJson) {
  EXPECT_THAT(SDKTimeFromJson("null"), IsOkAndHolds(SDKTime{}));
  EXPECT_THAT(SDKTimeFromJson(R"("2024-05-01T12:30:05.5Z")"),
              IsOkAndHolds(SDKTime{kT0 + std::chrono::milliseconds(500)}));
  EXPECT_THAT(SDKTimeFromJson("12"), HasError(::testing::StartsWith("parsing time \"12\"")));
  // Unlike SDKTimeFromJson, which takes a bare null, the date parser gives the zero value for the
  // quoted string "null".
  EXPECT_THAT(SDKDateFromJson(R"("null")"), IsOkAndHolds(SDKDate{}));
  // A date parses to midnight UTC, and 12:30:05 is 12*3600 + 30*60 + 5 = 45005 s past it.
  EXPECT_THAT(SDKDateFromJson(R"("2024-05-01")"), IsOkAndHolds(SDKDate{kT0 - std::chrono::seconds(45005)}));
  EXPECT_THAT(SDKDateFromJson(R"("01/05/2024")"),
              HasError(R"(could not parse time: "01/05/2024" with formats: [2006-01-02])"));
}

}  // namespace
}  // namespace senlo::common::marshal
