#pragma once

// A levelled logger with key-value fields, as the plugin framework logs.

#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace senlo::platform {

enum class LogLevel { kTrace, kDebug, kInfo, kWarn, kError };

class StructuredLogger {
 public:
  using Field = std::pair<std::string_view, std::string_view>;
  virtual ~StructuredLogger() = default;
  // Entries below the logger's level are dropped. Thread-safe.
  virtual void Log(LogLevel level, std::string_view message, std::initializer_list<Field> fields = {},
                   std::source_location where = std::source_location::current()) = 0;
};

}  // namespace senlo::platform
