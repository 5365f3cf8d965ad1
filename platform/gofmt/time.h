#pragma once

// Points in time as text.

#include <chrono>
#include <string>
#include <string_view>

namespace senlo::gofmt {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// RFC 3339 with up to nine fractional digits (trailing zeros dropped) in the given UTC offset;
// "Z" when the offset is zero: "2024-05-01T14:30:05.75+02:00".
std::string FormatRFC3339Nano(TimePoint time, std::chrono::seconds utc_offset);
void AppendRFC3339Nano(std::string& out, TimePoint time, std::chrono::seconds utc_offset);

// UTC to the second: "2024-05-01T12:30:05Z".
std::string FormatRFC3339UTCSeconds(TimePoint time);

// Date and time to the second, year first, with slashes and a 24-hour clock, in the given UTC
// offset: "2024/03/09 17:05:00".
std::string FormatDateTime(TimePoint time, std::chrono::seconds utc_offset);

// The time of day to the millisecond (layout "15:04:05.000"), in the given UTC offset:
// "17:05:00.042". Fractions are truncated.
std::string FormatTimeOfDayMillis(TimePoint time, std::chrono::seconds utc_offset);

// The default text form of a time: "2024-05-01 10:00:00 +0000 GMT", with the fraction
// ("10:00:00.5") only when not zero and `zone` the zone's abbreviation.
std::string FormatTimeString(TimePoint time, std::chrono::seconds utc_offset, std::string_view zone);

// Appends `value` in decimal, with zeros in front up to `width` characters: (7, 2) gives "07".
void AppendPadded(std::string& out, long value, int width);

// Civil date and time of `time` shifted by `utc_offset`.
struct CivilTime {
  int year;
  unsigned month, day, hour, minute, second;
  uint32_t nanos;
};
CivilTime ToCivil(TimePoint time, std::chrono::seconds utc_offset);

// The local time zone's offset from UTC at `time`, from the system's zone rules (TZ).
std::chrono::seconds LocalUtcOffset(TimePoint time);

}  // namespace senlo::gofmt
