/*
 * Formats structured entries for the plugin framework. NewPluginLogger wraps a PluginLogger in a
 * shared pointer. Each Log call builds the whole line in a local string and only then takes the
 * shared mutex, so the lock is held just for the single write.
 */
#include "agent/common/logger/plugin_logger.h"

#include <string>

#include "platform/gofmt/quote.h"
#include "platform/logging/line_logger.h"

namespace senlo::logger {
namespace {

std::string_view LevelTag(logging::LogLevel level) {
  switch (level) {
    case logging::LogLevel::kTrace:
      return "[TRACE] ";
    case logging::LogLevel::kDebug:
      return "[DEBUG] ";
    case logging::LogLevel::kInfo:
      return "[INFO]  ";
    case logging::LogLevel::kWarn:
      return "[WARN]  ";
    case logging::LogLevel::kError:
      return "[ERROR] ";
  }
  // Reached for level values outside the named ones; the tag keeps the same eight-character width
  // as the others.
  return "[?????] ";
}

bool NeedsQuotes(std::string_view value) {
  if (value.empty()) return true;
  for (const char c : value) {
    // Bytes at or above 0x80 are left unquoted, so UTF-8 text passes through unchanged.
    if (c == ' ' || c == '"' || c == '=' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

class PluginLogger final : public logging::StructuredLogger {
 public:
  PluginLogger(std::string_view name, platform::Writer& output, std::shared_ptr<platform::Mutex> mu,
               platform::Clock& clock, logging::LogLevel min_level)
      : name_(name), output_(output), mu_(std::move(mu)), clock_(clock), min_level_(min_level) {}

  void Log(logging::LogLevel level, std::string_view message, std::initializer_list<Field> fields,
           std::source_location where) override {
    // Filtering happens before any formatting, so a dropped entry costs only this comparison.
    if (level < min_level_) return;
    std::string line;
    // The timestamp and the file position take two prefix calls so the level tag can sit between
    // them. The second call passes an empty time because it prints only the file.
    logging::AppendLinePrefix(line, logging::kDate | logging::kTime | logging::kMicroseconds, clock_.Now(), where);
    line += LevelTag(level);
    logging::AppendLinePrefix(line, logging::kShortFile, {}, where);
    if (!name_.empty()) {
      line += name_;
      line += ": ";
    }
    line += message;
    // The colon appears only when there are fields, giving "started: port=0" versus a bare
    // "started".
    if (fields.size() > 0) line += ':';
    for (const auto& [key, value] : fields) {
      line += ' ';
      line += key;
      line += '=';
      if (NeedsQuotes(value)) {
        gofmt::AppendQuoted(line, value);
      } else {
        line += value;
      }
    }
    line += '\n';
    // Other writers to the same output share this mutex, so their lines do not interleave with
    // this one.
    platform::MutexLock lock(*mu_);
    (void)output_.Write(line);  // A failed write loses the line, as for the plain logger.
  }

 private:
  const std::string name_;
  platform::Writer& output_;
  const std::shared_ptr<platform::Mutex> mu_;
  platform::Clock& clock_;
  const logging::LogLevel min_level_;
};

}  // namespace

std::shared_ptr<logging::StructuredLogger> NewPluginLogger(std::string_view name, platform::Writer& output,
                                                           std::shared_ptr<platform::Mutex> mu, platform::Clock& clock,
                                                           logging::LogLevel min_level) {
  return std::make_shared<PluginLogger>(name, output, std::move(mu), clock, min_level);
}

}  // namespace senlo::logger
