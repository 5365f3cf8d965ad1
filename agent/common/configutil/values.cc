/*
 * Turns raw configuration text and numbers into usable durations and bounded integers, logging
 * each fallback at debug level.
 */
#include "agent/common/configutil/values.h"

#include "agent/common/logger/logger.h"
#include "platform/gofmt/duration.h"

namespace senlo::configutil {

std::chrono::nanoseconds GetIntervalOrDefault(std::string_view name, std::string_view text, int64_t default_seconds) {
  Result<std::chrono::nanoseconds> parsed = gofmt::ParseDuration(text);
  if (parsed) return *parsed;
  // `default_seconds` is converted to nanoseconds on return, so 30 becomes 30000000000 ns.
  const std::chrono::seconds fallback(default_seconds);
  logger::Debugf("config option: %v using default duration %v, : %v", name, fallback, parsed.error());
  return fallback;
}

int64_t GetIntOrDefault(std::string_view name, int64_t value, int64_t min, int64_t max) {
  // `min` is tested first, so when min > max every value below min returns min.
  if (value < min) {
    logger::Debugf("config option:%v value:%v is less than min, using min:%v", name, value, min);
    return min;
  }
  if (value > max) {
    logger::Debugf("config option:%v value:%v is greater than max, using max:%v", name, value, max);
    return max;
  }
  return value;
}

}  // namespace senlo::configutil
