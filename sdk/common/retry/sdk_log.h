#pragma once

// Where this package's diagnostic lines go: the library logger.

#include <string_view>

namespace senlo::common {

// TODO(sdk2b): route to the library logger once it exists.
inline void LogInfo(std::string_view) {}
inline void LogDebug(std::string_view) {}

}  // namespace senlo::common
