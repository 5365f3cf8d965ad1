#pragma once

// The framework's log when the plugin passes none: one JSON object a line on standard error,
// the form hosts parse and re-log at the entry's level.

#include "platform/clock.h"
#include "platform/logging/structured_logger.h"
#include "platform/writer.h"

namespace senlo::pluginserve {

class JsonLogger final : public logging::StructuredLogger {
 public:
  // Entries below `level` are dropped.
  JsonLogger(platform::Writer& out, const platform::Clock& clock, logging::LogLevel level);
  void Log(logging::LogLevel level, std::string_view message, std::initializer_list<Field> fields,
           std::source_location where) override;

 private:
  platform::Writer& out_;
  const platform::Clock& clock_;
  const logging::LogLevel level_;
};

}  // namespace senlo::pluginserve
