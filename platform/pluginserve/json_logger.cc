#include "platform/pluginserve/json_logger.h"

#include <cstdio>
#include <string>

#include "platform/gofmt/time.h"

namespace senlo::pluginserve {
namespace {

std::string_view LevelName(platform::LogLevel level) {
  switch (level) {
    case platform::LogLevel::kTrace:
      return "trace";
    case platform::LogLevel::kDebug:
      return "debug";
    case platform::LogLevel::kInfo:
      return "info";
    case platform::LogLevel::kWarn:
      return "warn";
    case platform::LogLevel::kError:
      return "error";
  }
  return "info";
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

JsonLogger::JsonLogger(platform::Writer& out, const platform::Clock& clock, platform::LogLevel level)
    : out_(out), clock_(clock), level_(level) {}

void JsonLogger::Log(platform::LogLevel level, std::string_view message, std::initializer_list<Field> fields,
                     std::source_location) {
  if (level < level_) return;
  gofmt::TimePoint now = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_.Now());
  std::string line = "{\"@level\":";
  AppendJsonString(line, LevelName(level));
  line += ",\"@message\":";
  AppendJsonString(line, message);
  line += ",\"@timestamp\":";
  AppendJsonString(line, gofmt::FormatRFC3339Nano(now, gofmt::LocalUtcOffset(now)));
  for (const Field& field : fields) {
    line += ',';
    AppendJsonString(line, field.first);
    line += ':';
    AppendJsonString(line, field.second);
  }
  line += "}\n";
  (void)out_.Write(line);
}

}  // namespace senlo::pluginserve
