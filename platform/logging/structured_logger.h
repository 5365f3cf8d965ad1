#pragma once

// A levelled logger with key-value fields: the plugin framework logs through one, and so does the
// job scheduler (a failure's text is the field "error", ahead of the others).
//
//   logger.Log(LogLevel::kError, "panic", {{"error", what}, {"stack", stack}});

#include <initializer_list>
#include <memory>
#include <source_location>
#include <string_view>
#include <utility>

namespace senlo::logging {

enum class LogLevel { kTrace, kDebug, kInfo, kWarn, kError };

class StructuredLogger {
 public:
  using Field = std::pair<std::string_view, std::string_view>;
  virtual ~StructuredLogger() = default;
  // Entries below the logger's level are dropped. Thread-safe.
  virtual void Log(LogLevel level, std::string_view message, std::initializer_list<Field> fields = {},
                   std::source_location where = std::source_location::current()) = 0;
};

// A logger that drops everything.
std::shared_ptr<StructuredLogger> DiscardLogger();

}  // namespace senlo::logging
