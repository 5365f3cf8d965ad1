#pragma once

// This package's diagnostic lines, already formatted, through the library logger with the
// caller's source location.

#include <source_location>
#include <string_view>

#include "sdk/common/log/sdk_logger.h"

namespace senlo::common::retry {

inline void LogInfo(std::string_view line, std::source_location where = std::source_location::current()) {
  log::Logf(log::FormatAt("%s", where), line);
}

inline void LogDebug(std::string_view line, std::source_location where = std::source_location::current()) {
  log::Debugf(log::FormatAt("%s", where), line);
}

}  // namespace senlo::common::retry
