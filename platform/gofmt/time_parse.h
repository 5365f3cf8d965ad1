#pragma once

// Reading points in time by layout, and the HTTP and default text forms of a point in time.
//
//   Result<ParsedTime> t = ParseTime(kLayoutRFC3339, "2024-05-01T14:30:05.75+02:00");
//
// Layouts are written with the reference time Mon Jan 2 15:04:05 MST 2006. Supported elements:
// 2006, 06, 01, Jan, 02, _2, Mon, Monday, 15, 04, 05, .999999999 (optional fraction), Z07:00,
// MST (a zone abbreviation, read as offset zero). A layout whose seconds are not followed by a
// fraction still accepts one.

#include <chrono>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/gofmt/time.h"

namespace senlo::gofmt {

inline constexpr std::string_view kLayoutRFC3339 = "2006-01-02T15:04:05Z07:00";
inline constexpr std::string_view kLayoutRFC3339Nano = "2006-01-02T15:04:05.999999999Z07:00";
inline constexpr std::string_view kLayoutRFC1123 = "Mon, 02 Jan 2006 15:04:05 MST";
inline constexpr std::string_view kLayoutRFC850 = "Monday, 02-Jan-06 15:04:05 MST";
inline constexpr std::string_view kLayoutANSIC = "Mon Jan _2 15:04:05 2006";
inline constexpr std::string_view kLayoutDateOnly = "2006-01-02";

struct ParsedTime {
  TimePoint time;
  std::chrono::seconds utc_offset{0};  // The offset the text was written in.
};

// Errors read `parsing time "<value>" as "<layout>": cannot parse "<rest>" as "<element>"`,
// or `parsing time "<value>": <what> out of range`.
[[nodiscard]] Result<ParsedTime> ParseTime(std::string_view layout, std::string_view value);

// The HTTP date form, always in GMT: "Tue, 15 Nov 1994 08:12:31 GMT".
std::string FormatHTTPDate(TimePoint time);

// The default text form: "2024-05-01 14:30:05.75 +0200 +0200"; "+0000 UTC" for offset zero.
std::string TimeString(TimePoint time, std::chrono::seconds utc_offset);

}  // namespace senlo::gofmt
