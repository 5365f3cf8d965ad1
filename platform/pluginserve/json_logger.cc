/*
 * Formats each log entry that is not below the configured level as one JSON object on its own
 * line. The keys are "@level", "@message" and "@timestamp", the last in RFC 3339 with nanoseconds
 * and the local UTC offset, followed by each field as a string pair in the order given. Every key
 * and value is escaped by AppendJsonString. The line goes out in a single Write whose result is
 * ignored.
 */
#include "platform/pluginserve/json_logger.h"

#include <cstdio>
#include <string>

#include "platform/gofmt/json_string.h"
#include "platform/gofmt/time.h"

namespace senlo::pluginserve {
namespace {

std::string_view LevelName(logging::LogLevel level) {
  switch (level) {
    case logging::LogLevel::kTrace:
      return "trace";
    case logging::LogLevel::kDebug:
      return "debug";
    case logging::LogLevel::kInfo:
      return "info";
    case logging::LogLevel::kWarn:
      return "warn";
    case logging::LogLevel::kError:
      return "error";
  }
  // Reached only for a value outside the named levels; such an entry is labelled "info".
  return "info";
}

}  // namespace

JsonLogger::JsonLogger(platform::Writer& out, const platform::Clock& clock, logging::LogLevel level)
    : out_(out), clock_(clock), level_(level) {}

void JsonLogger::Log(logging::LogLevel level, std::string_view message, std::initializer_list<Field> fields,
                     std::source_location) {
  // Compared by the enum's order, so with level_ at debug a trace entry returns here unformatted.
  if (level < level_) return;
  gofmt::TimePoint now = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_.Now());
  std::string line = "{\"@level\":";
  gofmt::AppendJsonString(line, LevelName(level));
  line += ",\"@message\":";
  gofmt::AppendJsonString(line, message);
  line += ",\"@timestamp\":";
  gofmt::AppendJsonString(line, gofmt::FormatRFC3339Nano(now, gofmt::LocalUtcOffset(now)));
  for (const Field& field : fields) {
    line += ',';
    gofmt::AppendJsonString(line, field.first);
    line += ':';
    gofmt::AppendJsonString(line, field.second);
  }
  line += "}\n";
  (void)out_.Write(line);
}

}  // namespace senlo::pluginserve
