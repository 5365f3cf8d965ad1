/*
 * Parses text by Go-style layouts and formats the HTTP and default string forms of a time.
 * ParseTime walks the layout. At each spot NextElement picks a known element and TakeElement
 * consumes the matching text into a Fields record. Any other layout character must match the value
 * literally. When both are used up, Build checks each field's range and turns the civil fields and
 * offset into a UTC instant. The formatters go through ToCivil and FormatRFC3339Nano and share the
 * name tables.
 */
#include "platform/gofmt/time_parse.h"

#include <array>
#include <charconv>

#include "platform/gofmt/quote.h"

namespace senlo::gofmt {
namespace {

// Indexed by month minus one; three-letter prefixes serve the "Jan" element and the HTTP date.
constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};
// Sunday comes first, matching weekday::c_encoding.
constexpr std::array<std::string_view, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};

// Elements in the order they are matched against the layout (longer first where they share a
// prefix).
constexpr std::array<std::string_view, 14> kElements = {"2006", "Monday", "Mon", "Jan", "01",         "02",     "_2",
                                                        "06",   "15",     "04",  "05",  ".999999999", "Z07:00", "MST"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads `min`..`max` digits from the front of `text`.
bool TakeNumber(std::string_view& text, size_t min, size_t max, int& out) {
  // At most `max` digits are taken, so the value always fits in an int. On failure `text` is left
  // unchanged.
  size_t n = 0;
  while (n < max && n < text.size() && IsDigit(text[n])) ++n;
  if (n < min) return false;
  std::from_chars(text.data(), text.data() + n, out);
  text.remove_prefix(n);
  return true;
}

template <size_t N>
bool TakeName(std::string_view& text, const std::array<std::string_view, N>& names, size_t length, int& index) {
  for (size_t i = 0; i < N; ++i) {
    // With a length, only that prefix of each name is compared, case-sensitively: "Jan" matches
    // index 0.
    const std::string_view name = length == 0 ? names[i] : names[i].substr(0, length);
    if (text.size() >= name.size() && text.substr(0, name.size()) == name) {
      index = static_cast<int>(i);
      text.remove_prefix(name.size());
      return true;
    }
  }
  return false;
}

struct Fields {
  // Fields missing from the layout keep these values, so a layout with only a time yields January
  // 1 of year 1.
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  long nanos = 0;
  // Seconds east of UTC.
  long offset = 0;
};

bool TakeFraction(std::string_view& text, long& nanos) {
  // A missing fraction is accepted and consumes nothing, which makes the fraction optional.
  if (text.size() < 2 || text[0] != '.' || !IsDigit(text[1])) return true;
  text.remove_prefix(1);
  long scale = 100000000;
  while (!text.empty() && IsDigit(text[0])) {
    // Each digit weighs a tenth of the one before: ".75" adds 700000000 and 50000000. After the
    // ninth digit the weight is zero, so extra digits are consumed but add nothing.
    nanos += (text[0] - '0') * scale;
    scale /= 10;
    text.remove_prefix(1);
  }
  return true;
}

bool TakeZone(std::string_view& text, long& offset) {
  if (!text.empty() && text[0] == 'Z') {
    text.remove_prefix(1);
    offset = 0;
    return true;
  }
  if (text.size() < 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':') return false;
  int hours = 0, minutes = 0;
  std::string_view h = text.substr(1, 2), m = text.substr(4, 2);
  if (!TakeNumber(h, 2, 2, hours) || !TakeNumber(m, 2, 2, minutes)) return false;
  // "-05:30" gives -(5*3600 + 30*60) = -19800.
  offset = (hours * 3600L + minutes * 60L) * (text[0] == '-' ? -1 : 1);
  text.remove_prefix(6);
  return true;
}

bool TakeAbbreviation(std::string_view& text) {
  size_t n = 0;
  while (n < text.size() && text[n] >= 'A' && text[n] <= 'Z') ++n;
  // Any run of three or more capital letters counts as a zone name and leaves the offset as it
  // was.
  if (n < 3) return false;
  text.remove_prefix(n);
  return true;
}

// Reads one element; false when the value does not fit it.
bool TakeElement(std::string_view element, std::string_view& text, Fields& f) {
  int index = 0;
  if (element == "2006") return TakeNumber(text, 4, 4, f.year);
  // The weekday name is consumed and discarded; it is not compared with the date.
  if (element == "Monday") return TakeName(text, kDays, 0, index);
  if (element == "Mon") return TakeName(text, kDays, 3, index);
  if (element == "Jan") {
    if (!TakeName(text, kMonths, 3, index)) return false;
    f.month = index + 1;
    return true;
  }
  if (element == "01") return TakeNumber(text, 2, 2, f.month);
  if (element == "02") return TakeNumber(text, 2, 2, f.day);
  if (element == "_2") {
    // "_2" allows a space before a one-digit day, so " 2" and "12" both read.
    if (!text.empty() && text[0] == ' ') text.remove_prefix(1);
    return TakeNumber(text, 1, 2, f.day);
  }
  if (element == "06") {
    if (!TakeNumber(text, 2, 2, f.year)) return false;
    // Two-digit years split at 69: "69" reads as 1969 and "68" as 2068.
    f.year += f.year >= 69 ? 1900 : 2000;
    return true;
  }
  if (element == "15") return TakeNumber(text, 1, 2, f.hour);
  if (element == "04") return TakeNumber(text, 2, 2, f.minute);
  if (element == "05") return TakeNumber(text, 2, 2, f.second) && TakeFraction(text, f.nanos);
  if (element == ".999999999") return TakeFraction(text, f.nanos);
  if (element == "Z07:00") return TakeZone(text, f.offset);
  if (element == "MST") return TakeAbbreviation(text);
  return false;
}

std::string_view NextElement(std::string_view layout) {
  for (std::string_view e : kElements) {
    // The order of kElements decides, so "Monday" wins over "Mon" at the same spot.
    if (layout.starts_with(e)) return e;
  }
  return {};
}

Result<ParsedTime> Build(const Fields& f, std::string_view value) {
  using namespace std::chrono;
  const auto range = [&](std::string_view what) {
    return Fail("parsing time " + Quote(value) + ": " + std::string(what) + " out of range");
  };
  // The month is checked before it is cast for year_month_day.
  if (f.month < 1 || f.month > 12) return range("month");
  const year_month_day ymd{year(f.year), month(static_cast<unsigned>(f.month)), day(static_cast<unsigned>(f.day))};
  // ymd.ok() rejects days past the end of the month, such as February 29 outside leap years.
  if (f.day < 1 || !ymd.ok()) return range("day");
  if (f.hour > 23) return range("hour");
  if (f.minute > 59) return range("minute");
  if (f.second > 59) return range("second");
  const TimePoint local = sys_days(ymd) + hours(f.hour) + minutes(f.minute) + seconds(f.second) + nanoseconds(f.nanos);
  // Subtracting the offset turns the wall time into UTC: 14:30:05 at +02:00 becomes 12:30:05 UTC.
  return ParsedTime{local - seconds(f.offset), seconds(f.offset)};
}

}  // namespace

Result<ParsedTime> ParseTime(std::string_view layout, std::string_view value) {
  const auto cannot = [&](std::string_view rest, std::string_view element) {
    return Fail("parsing time " + Quote(value) + " as " + Quote(layout) + ": cannot parse " + Quote(rest) + " as " +
                Quote(element));
  };
  Fields fields;
  std::string_view text = value;
  std::string_view rest_layout = layout;
  while (!rest_layout.empty()) {
    const std::string_view element = NextElement(rest_layout);
    if (element.empty()) {
      // A layout character that is not an element must equal the next character of the value.
      if (text.empty() || text[0] != rest_layout[0]) return cannot(text, rest_layout.substr(0, 1));
      text.remove_prefix(1);
      rest_layout.remove_prefix(1);
      continue;
    }
    if (!TakeElement(element, text, fields)) return cannot(text, element);
    rest_layout.remove_prefix(element.size());
  }
  if (!text.empty()) return Fail("parsing time " + Quote(value) + ": extra text: " + Quote(text));
  return Build(fields, value);
}

std::string FormatHTTPDate(TimePoint time) {
  using namespace std::chrono;
  const CivilTime c = ToCivil(time, seconds(0));
  // The weekday comes from whole UTC days since the epoch, matching civil fields taken at offset
  // zero.
  const weekday wd{floor<days>(time)};
  char buf[40];
  // "%.3s" cuts the full names down to three letters.
  const int n =
      std::snprintf(buf, sizeof(buf), "%.3s, %02u %.3s %04d %02u:%02u:%02u GMT", kDays[wd.c_encoding()].data(), c.day,
                    kMonths[c.month - 1].data(), c.year, c.hour, c.minute, c.second);
  return std::string(buf, static_cast<size_t>(n));
}

std::string TimeString(TimePoint time, std::chrono::seconds utc_offset) {
  std::string out = FormatRFC3339Nano(time, utc_offset);
  // "2024-05-01T14:30:05.75+02:00" -> "2024-05-01 14:30:05.75 +0200 +0200".
  out[10] = ' ';
  const size_t zone = out.find_first_of("Z+-", 19);
  out.resize(zone);
  const long offset = utc_offset.count();
  // 7200 seconds is 120 minutes, which gives "+0200". A zero offset gives "+0000" followed by the
  // name "UTC".
  const long magnitude = (offset < 0 ? -offset : offset) / 60;
  char numeric[24];
  std::snprintf(numeric, sizeof(numeric), "%c%02ld%02ld", offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  out += ' ';
  out += numeric;
  out += ' ';
  out += offset == 0 ? std::string("UTC") : std::string(numeric);
  return out;
}

}  // namespace senlo::gofmt
