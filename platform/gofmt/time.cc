/*
 * Turns nanosecond time points into civil fields and writes them in several fixed layouts. ToCivil
 * shifts the instant by a UTC offset in seconds and splits it into date, clock and nanoseconds.
 * Every formatter goes through ToCivil and then appends zero-padded numbers with AppendPadded.
 * FormatTimeString rewrites the tail of the RFC 3339 output, so it relies on the date and clock
 * filling the first nineteen characters. LocalUtcOffset takes the offset from the C library's
 * local time rules.
 */
#include "platform/gofmt/time.h"

#include <charconv>
#include <cstdlib>
#include <ctime>

namespace senlo::gofmt {

void AppendPadded(std::string& out, long value, int width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value);
  // Pads only when the digits are shorter than width: (2024, 4) adds nothing, and (5, 2) gives
  // "05".
  for (int pad = width - static_cast<int>(end - buf); pad > 0; --pad) out += '0';
  out.append(buf, end);
}

namespace {

// "2006<sep>01<sep>02"
void AppendDate(std::string& out, const CivilTime& c, char separator) {
  AppendPadded(out, c.year, 4);
  out += separator;
  AppendPadded(out, c.month, 2);
  out += separator;
  AppendPadded(out, c.day, 2);
}

// "15:04:05"
void AppendClock(std::string& out, const CivilTime& c) {
  AppendPadded(out, c.hour, 2);
  out += ':';
  AppendPadded(out, c.minute, 2);
  out += ':';
  AppendPadded(out, c.second, 2);
}

void AppendDateTime(std::string& out, const CivilTime& c) {
  AppendDate(out, c, '-');
  out += 'T';
  AppendClock(out, c);
}

}  // namespace

CivilTime ToCivil(TimePoint time, std::chrono::seconds utc_offset) {
  using namespace std::chrono;
  const auto local = time + utc_offset;
  // Flooring keeps the time since midnight non-negative for instants before the epoch.
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const auto since_midnight = local - day;
  const auto hms = hh_mm_ss<nanoseconds>(since_midnight);
  return CivilTime{static_cast<int>(ymd.year()),
                   static_cast<unsigned>(ymd.month()),
                   static_cast<unsigned>(ymd.day()),
                   static_cast<unsigned>(hms.hours().count()),
                   static_cast<unsigned>(hms.minutes().count()),
                   static_cast<unsigned>(hms.seconds().count()),
                   static_cast<uint32_t>(hms.subseconds().count())};
}

void AppendRFC3339Nano(std::string& out, TimePoint time, std::chrono::seconds utc_offset) {
  const CivilTime c = ToCivil(time, utc_offset);
  AppendDateTime(out, c);
  if (c.nanos != 0) {
    char digits[10];
    uint32_t v = c.nanos;
    // Digits are filled from the right, so 750000000 becomes "750000000". Trailing zeros are then
    // dropped, leaving ".75". The trim loop ends because nanos is non-zero.
    for (int i = 8; i >= 0; --i, v /= 10) digits[i] = static_cast<char>('0' + v % 10);
    int count = 9;
    while (digits[count - 1] == '0') --count;
    out += '.';
    out.append(digits, count);
  }
  const long offset = utc_offset.count();
  if (offset == 0) {
    out += 'Z';
    return;
  }
  // The offset in whole minutes; any leftover seconds are dropped. For example, 7200 seconds gives
  // 120 minutes, written "+02:00".
  const long magnitude = std::labs(offset) / 60;
  out += offset < 0 ? '-' : '+';
  AppendPadded(out, magnitude / 60, 2);
  out += ':';
  AppendPadded(out, magnitude % 60, 2);
}

std::string FormatRFC3339Nano(TimePoint time, std::chrono::seconds utc_offset) {
  std::string out;
  AppendRFC3339Nano(out, time, utc_offset);
  return out;
}

std::string FormatRFC3339UTCSeconds(TimePoint time) {
  std::string out;
  // Has no fraction and always uses zero offset, so the text ends in 'Z'.
  AppendDateTime(out, ToCivil(time, std::chrono::seconds(0)));
  out += 'Z';
  return out;
}

std::string FormatDateTime(TimePoint time, std::chrono::seconds utc_offset) {
  const CivilTime c = ToCivil(time, utc_offset);
  std::string out;
  // "2024/03/09 17:05:00" is nineteen characters long.
  out.reserve(19);
  AppendDate(out, c, '/');
  out += ' ';
  AppendClock(out, c);
  return out;
}

std::string FormatTimeOfDayMillis(TimePoint time, std::chrono::seconds utc_offset) {
  const CivilTime c = ToCivil(time, utc_offset);
  std::string out;
  out.reserve(12);
  AppendClock(out, c);
  out += '.';
  // The division truncates: 42999999 nanoseconds prints "042".
  AppendPadded(out, c.nanos / 1000000, 3);
  return out;
}

std::string FormatTimeString(TimePoint time, std::chrono::seconds utc_offset, std::string_view zone) {
  std::string out = FormatRFC3339Nano(time, utc_offset);
  // From RFC 3339: the 'T' becomes a blank and the zone suffix is rewritten.
  const size_t zone_at = out.find_first_of("Z+-", 19);
  // Searching from index 19, just past the seconds, skips the date's hyphens, and '.' is not in
  // the set. Index 10 is the 'T'.
  out.resize(zone_at);
  out[10] = ' ';
  const long offset = utc_offset.count();
  const long minutes = std::labs(offset) / 60;
  // -18000 seconds is 300 minutes, written " -0500"; a zero offset writes " +0000".
  out += offset < 0 ? " -" : " +";
  AppendPadded(out, minutes / 60, 2);
  AppendPadded(out, minutes % 60, 2);
  out += ' ';
  out += zone;
  return out;
}

std::chrono::seconds LocalUtcOffset(TimePoint time) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(time));
  std::tm local{};
  ::localtime_r(&seconds, &local);
  // tm_gmtoff is the offset east of UTC, in seconds, that localtime_r applied at that instant.
  return std::chrono::seconds(local.tm_gmtoff);
}

}  // namespace senlo::gofmt
