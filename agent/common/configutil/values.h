#pragma once

// Turning raw configuration values into usable ones. Fallbacks and clamps are never errors;
// they are reported only through debug log lines.

#include <chrono>
#include <cstdint>
#include <string_view>

namespace senlo::configutil {

// `text` parsed as a duration ("30s", "1m30s", "-1s", "0"); `default_seconds` seconds when it is
// empty or does not parse. `name` appears only in the debug line.
std::chrono::nanoseconds GetIntervalOrDefault(std::string_view name, std::string_view text, int64_t default_seconds);

// `value` clamped to [min, max]; the bounds themselves are kept. `name` appears only in the
// debug line. REQUIRES: min <= max.
int64_t GetIntOrDefault(std::string_view name, int64_t value, int64_t min, int64_t max);

}  // namespace senlo::configutil
