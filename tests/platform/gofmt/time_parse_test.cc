/*
 * Checks that ParseTime reads the RFC 3339 vectors with both RFC 3339 layouts and reads the HTTP
 * date forms, that its errors quote the input and the layout, and that FormatHTTPDate and
 * TimeString print the expected text.
 */
#include "platform/gofmt/time_parse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/platform/gofmt/vectors.h"
#include "tests/testing/matchers.h"

namespace senlo::gofmt {
namespace {

using ::senlo::testing::HasError;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(ParseTimeTest, ReadsBackTheRFC3339Vectors) {
  for (const auto& v : Vectors("time_rfc3339")) {
    const std::string text = v["rfc3339nano"];
    SCOPED_TRACE(text);
    // Both layouts must accept the nanosecond text, so the plain RFC3339 layout takes fractional
    // seconds too.
    for (std::string_view layout : {kLayoutRFC3339Nano, kLayoutRFC3339}) {
      Result<ParsedTime> parsed = ParseTime(layout, text);
      ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
      EXPECT_EQ(parsed->time.time_since_epoch().count(), v["unix_nanos"].get<int64_t>());
      // utc_offset keeps the parsed zone offset in seconds, next to the instant in UTC.
      EXPECT_EQ(parsed->utc_offset.count(), v["offset_seconds"].get<int64_t>());
    }
  }
}

TEST(ParseTimeTest, HttpDateForms) {
  const TimePoint want = TimePoint(seconds(784887151));  // 1994-11-15 08:12:31 UTC.
  const struct {
    std::string_view layout;
    const char* text;
  } kCases[] = {
      {kLayoutRFC1123, "Tue, 15 Nov 1994 08:12:31 GMT"},
      {"Mon, _2 Jan 2006 15:04:05 MST", "Tue,  5 Nov 1994 08:12:31 GMT"},
      {kLayoutRFC850, "Tuesday, 15-Nov-94 08:12:31 GMT"},
      {kLayoutANSIC, "Tue Nov 15 08:12:31 1994"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Result<ParsedTime> parsed = ParseTime(c.layout, c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
    // The "_2" case reads a space-padded day 5, ten days before the other cases' 15, so it is
    // shifted by ten days before comparing; RFC850's year 94 must read as 1994, and the ANSIC text
    // with no zone as UTC.
    const auto shift =
        std::string_view(c.text).find(" 5 ") != std::string_view::npos ? std::chrono::days(10) : std::chrono::days(0);
    EXPECT_EQ(parsed->time + shift, want);
  }
  EXPECT_EQ(FormatHTTPDate(want), "Tue, 15 Nov 1994 08:12:31 GMT");
  // The sub-second part is dropped, not rounded: 999 ns after the epoch prints as 00:00:00.
  EXPECT_EQ(FormatHTTPDate(TimePoint(seconds(0)) + nanoseconds(999)), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(ParseTimeTest, Errors) {
  // A layout mismatch names the rest of the input and the layout element it failed on.
  EXPECT_THAT(ParseTime(kLayoutRFC3339, "2024-05-01 12:00:00Z"),
              HasError(R"(parsing time "2024-05-01 12:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse )"
                       R"(" 12:00:00Z" as "T")"));
  EXPECT_THAT(ParseTime(kLayoutRFC3339, "abc"),
              HasError(R"(parsing time "abc" as "2006-01-02T15:04:05Z07:00": cannot parse "abc" as "2006")"));
  // A range error gives no layout in its text.
  EXPECT_THAT(ParseTime(kLayoutRFC3339, "2024-02-30T00:00:00Z"),
              HasError(R"(parsing time "2024-02-30T00:00:00Z": day out of range)"));
  EXPECT_THAT(ParseTime(kLayoutDateOnly, "2024-05-01x"), HasError(R"(parsing time "2024-05-01x": extra text: "x")"));
  EXPECT_THAT(ParseTime(kLayoutRFC1123, ""), HasError(::testing::HasSubstr(R"(cannot parse "" as "Mon")")));
}

TEST(TimeStringTest, DefaultForm) {
  const TimePoint t = TimePoint(seconds(1714566605)) + nanoseconds(750000000);
  // The default form trims trailing zeros from the fraction, so .750000000 prints as .75; a zero
  // offset is named UTC, and other offsets repeat the numeric offset as the zone name.
  EXPECT_EQ(TimeString(t, seconds(0)), "2024-05-01 12:30:05.75 +0000 UTC");
  EXPECT_EQ(TimeString(TimePoint(seconds(1714566605)), seconds(7200)), "2024-05-01 14:30:05 +0200 +0200");
  // -16200 s is -4 h 30 min, so 12:30:05 UTC prints as 08:00:05 -0430.
  EXPECT_EQ(TimeString(TimePoint(seconds(1714566605)), seconds(-16200)), "2024-05-01 08:00:05 -0430 -0430");
}

}  // namespace
}  // namespace senlo::gofmt
