#pragma once

// Durations in the compact text form: "1m30s", "1.5s", "500ms", "-5s", "0s".

#include <chrono>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace senlo::gofmt {

// Parses a signed sequence of decimal numbers with units (ns, us, µs, ms, s, m, h), such as
// "300ms", "-1.5h" or "2h45m". "0" alone is valid; any other number needs a unit.
[[nodiscard]] Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// The compact form: hours, minutes and seconds above one second ("1h0m0s", "2m3.5s"), a single
// unit below ("850ms", "1.5µs"), "0s" for zero.
std::string DurationString(std::chrono::nanoseconds duration);

}  // namespace senlo::gofmt
