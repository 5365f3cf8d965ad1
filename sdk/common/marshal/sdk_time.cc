/*
 * Converts SDKTime and SDKDate to and from text. The text forms delegate to the gofmt time
 * formatters, and JSON values are parsed against quoted layouts so the surrounding quotes are
 * matched as part of the layout. Header values are parsed according to the field name: fields
 * named date or lastmodified try a fixed list of layouts in order and report the whole list when
 * none fits, while other header fields accept only RFC 3339.
 */
#include "sdk/common/marshal/sdk_time.h"

#include <array>

#include "platform/ascii.h"
#include "platform/gofmt/sprintf.h"
#include "platform/gofmt/time_parse.h"

namespace senlo::common::marshal {
namespace {

// Order matters: the first layout that parses wins, and the fractional RFC 3339 form is tried
// before the plain one.
constexpr std::array<std::string_view, 6> kHeaderTimeLayouts = {
    gofmt::kLayoutRFC3339Nano,       gofmt::kLayoutRFC3339, gofmt::kLayoutRFC1123,
    "Mon, _2 Jan 2006 15:04:05 MST", gofmt::kLayoutRFC850,  gofmt::kLayoutANSIC};

// Builds the layout list text used only in the error message when no header layout matches.
std::string LayoutList() {
  std::vector<std::string> layouts(kHeaderTimeLayouts.begin(), kHeaderTimeLayouts.end());
  return gofmt::Sprint(layouts);
}

}  // namespace

std::string SDKTime::RFC3339() const { return gofmt::FormatRFC3339Nano(time, utc_offset); }

std::string SDKTime::String() const { return gofmt::TimeString(time, utc_offset); }

// The date is formatted as a UTC RFC 3339 text, e.g. "2024-05-01T00:00:00Z", and its first ten
// characters are kept: "2024-05-01".
std::string SDKDate::String() const { return gofmt::FormatRFC3339UTCSeconds(date).substr(0, 10); }

Result<SDKTime> SDKTimeFromJson(std::string_view raw_json) {
  // The unquoted JSON literal null gives the zero time with a zero offset.
  if (raw_json == "null") return SDKTime{};
  Result<gofmt::ParsedTime> parsed = gofmt::ParseTime("\"2006-01-02T15:04:05Z07:00\"", raw_json);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return SDKTime{parsed->time, parsed->utc_offset};
}

Result<SDKDate> SDKDateFromJson(std::string_view raw_json) {
  if (raw_json == "\"null\"") return SDKDate{};
  Result<gofmt::ParsedTime> parsed = gofmt::ParseTime("\"2006-01-02\"", raw_json);
  if (!parsed) {
    return Fail(
        gofmt::Sprintf("could not parse time: %s with formats: %s", raw_json, std::vector<std::string>{"2006-01-02"}));
  }
  return SDKDate{parsed->time};
}

Result<SDKTime> ParseHeaderTime(std::string_view value) {
  for (std::string_view layout : kHeaderTimeLayouts) {
    Result<gofmt::ParsedTime> parsed = gofmt::ParseTime(layout, value);
    if (parsed) return SDKTime{parsed->time, parsed->utc_offset};
  }
  return Fail(gofmt::Sprintf("could not parse time: %s with formats: %s", value, LayoutList()));
}

Result<SDKTime> SDKTimeFromHeader(std::string_view field_name, std::string_view value) {
  // Names are compared ignoring case, so "Date", "DATE" and "LastModified" all take the
  // multi-layout path.
  if (platform::EqualFold(field_name, "date") || platform::EqualFold(field_name, "lastmodified")) {
    return ParseHeaderTime(value);
  }
  Result<gofmt::ParsedTime> parsed = gofmt::ParseTime(gofmt::kLayoutRFC3339, value);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return SDKTime{parsed->time, parsed->utc_offset};
}

}  // namespace senlo::common::marshal
