/*
 * Checks the formatters against the RFC 3339 vectors, with offset and in UTC seconds, and checks
 * the slash date-time, millisecond time-of-day and default text forms. Each form first shifts the
 * instant into the given offset, then prints the local calendar fields.
 */
#include "platform/gofmt/time.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/platform/gofmt/vectors.h"

namespace senlo::gofmt {
namespace {

TEST(TimeTest, ReferenceVectors) {
  for (const auto& c : Vectors("time_rfc3339")) {
    const int64_t nanos = c["unix_nanos"];
    SCOPED_TRACE(nanos);
    // The vector gives nanoseconds since the Unix epoch, which is what TimePoint counts.
    const TimePoint t{std::chrono::nanoseconds(nanos)};
    EXPECT_EQ(FormatRFC3339Nano(t, std::chrono::seconds(c["offset_seconds"].get<int>())),
              c["rfc3339nano"].get<std::string>());
    EXPECT_EQ(FormatRFC3339UTCSeconds(t), c["utc_seconds"].get<std::string>());
  }
}

TEST(TimeTest, DateTimeWithSlashes) {
  using namespace std::chrono;
  const struct {
    TimePoint time;
    seconds offset;
    std::string want;
  } kCases[] = {
      {sys_days{2024y / 3 / 9} + 17h + 5min + 0s + 999ms, 0s, "2024/03/09 17:05:00"},
      {sys_days{2024y / 3 / 9} + 23h + 30min, 2h, "2024/03/10 01:30:00"},
      {sys_days{2024y / 1 / 1} + 1h, -5h, "2023/12/31 20:00:00"},
      {sys_days{1999y / 12 / 31} + 23h + 59min + 59s, 0s, "1999/12/31 23:59:59"},
  };
  // The cases cross midnight and the year: 23:30 at +2 h is 01:30 on March 10, and 01:00 on Jan 1
  // at -5 h is 20:00 on Dec 31, 2023; the first case's 999 ms is dropped.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatDateTime(c.time, c.offset), c.want);
  }
}

TEST(TimeTest, TimeOfDayMillis) {
  using std::chrono::seconds;
  const TimePoint t{std::chrono::nanoseconds(1714557600000000000)};  // 2024-05-01T10:00:00Z
  const struct {
    TimePoint time;
    seconds offset;
    std::string_view want;
  } kCases[] = {
      {t, seconds(0), "10:00:00.000"},
      {t + std::chrono::nanoseconds(42999999), seconds(0), "10:00:00.042"},  // Truncated, not rounded.
      {t + seconds(3599) + std::chrono::milliseconds(7), seconds(-5 * 3600 - 1800), "05:29:59.007"},
      {t + seconds(14 * 3600), seconds(2 * 3600), "02:00:00.000"},  // The next day.
  };
  // t + 3599 s + 7 ms is 10:59:59.007 UTC, which is 05:29:59.007 at -5 h 30 min; t + 14 h is
  // midnight UTC, which is 02:00 on the next day at +2 h.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatTimeOfDayMillis(c.time, c.offset), c.want);
  }
}

TEST(TimeTest, DefaultTextForm) {
  using std::chrono::seconds;
  const TimePoint t{std::chrono::nanoseconds(1714557600000000000)};  // 2024-05-01T10:00:00Z
  const struct {
    TimePoint time;
    seconds offset;
    std::string_view zone, want;
  } kCases[] = {
      {t, seconds(0), "GMT", "2024-05-01 10:00:00 +0000 GMT"},
      {t + std::chrono::milliseconds(500), seconds(0), "UTC", "2024-05-01 10:00:00.5 +0000 UTC"},
      {t + std::chrono::nanoseconds(1), seconds(-5 * 3600 - 1800), "X", "2024-05-01 04:30:00.000000001 -0530 X"},
      {t, seconds(2 * 3600), "CEST", "2024-05-01 12:00:00 +0200 CEST"},
  };
  // The zone text is printed as given; a 500 ms fraction prints as .5, and a 1 ns fraction prints
  // all nine digits.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatTimeString(c.time, c.offset, c.zone), c.want);
  }
}

}  // namespace
}  // namespace senlo::gofmt
