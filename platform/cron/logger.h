#pragma once

// Where the scheduler reports: informational messages (usually switched off) and errors, each a
// message with key-value fields.

#include <initializer_list>
#include <memory>
#include <source_location>
#include <string_view>
#include <utility>

namespace senlo::cron {

class Logger {
 public:
  using Field = std::pair<std::string_view, std::string_view>;
  virtual ~Logger() = default;
  // Thread-safe.
  virtual void Info(std::string_view message, std::initializer_list<Field> fields = {},
                    std::source_location where = std::source_location::current()) = 0;
  // `error` is the failure's text; it is reported as the field "error" ahead of `fields`.
  virtual void Error(std::string_view error, std::string_view message, std::initializer_list<Field> fields = {},
                     std::source_location where = std::source_location::current()) = 0;
};

// A logger that drops everything.
std::shared_ptr<Logger> DiscardLogger();

}  // namespace senlo::cron
