#pragma once

// Points in time and calendar dates as records carry them.
//
// SDKTime's text and JSON form is RFC 3339 with up to nine fractional digits, trailing zeros
// dropped, in the time's own offset ("Z" for UTC). SDKDate's is "2006-01-02".

#include <chrono>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/gofmt/time.h"

namespace senlo::common::marshal {

struct SDKTime {
  gofmt::TimePoint time{};             // The instant.
  std::chrono::seconds utc_offset{0};  // The zone it was given in; kept for its text form.

  static SDKTime FromSystem(std::chrono::system_clock::time_point t) {
    return SDKTime{std::chrono::time_point_cast<std::chrono::nanoseconds>(t)};
  }
  // "2024-05-01T12:30:05.75Z".
  std::string RFC3339() const;
  // The default text form: "2024-05-01 12:30:05.75 +0000 UTC".
  std::string String() const;
  friend bool operator==(const SDKTime& a, const SDKTime& b) = default;
};

struct SDKDate {
  gofmt::TimePoint date{};  // Midnight UTC of the day.
  // "2024-05-01".
  std::string String() const;
  friend bool operator==(const SDKDate& a, const SDKDate& b) = default;
};

// Reads a quoted JSON text (`"2024-05-01T12:30:05Z"`); the literal null gives the zero time.
[[nodiscard]] Result<SDKTime> SDKTimeFromJson(std::string_view raw_json);
// Reads a quoted date; the quoted text "null" gives the zero date. Fails with
// "could not parse time: %s with formats: %s".
[[nodiscard]] Result<SDKDate> SDKDateFromJson(std::string_view raw_json);

// Reads a time from a header: for the names "date" and "lastmodified" (any case) the HTTP and
// RFC 3339 forms are tried in turn ("could not parse time: %s with formats: %s" when none fits);
// for any other name, RFC 3339 only.
[[nodiscard]] Result<SDKTime> SDKTimeFromHeader(std::string_view field_name, std::string_view value);

// The header time forms in the order they are tried (RFC 3339 with fraction, RFC 3339,
// RFC 1123, RFC 1123 with a space-padded day, RFC 850, asctime).
[[nodiscard]] Result<SDKTime> ParseHeaderTime(std::string_view value);

}  // namespace senlo::common::marshal
