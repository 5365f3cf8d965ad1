#pragma once

// The client library's own levelled logger, separate from the plugin's log. Silent unless
// KIV_SDK_DEBUG is set; then lines go to standard error, a file, or both
// (KIV_SDK_LOG_OUTPUT_MODE, KIV_SDK_LOG_FILE).
//
//   common::Debugf("add request id for header: %s, with value: %s", name, id);
//   common::IfDebug([&] { common::Debugf("Dump Request %s", DumpRequest(request, DumpBody::kOmit)); });
//
// Each line: level prefix, local date and time with microseconds, "file.cc:line: ", message.

#include <atomic>
#include <filesystem>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/gofmt/sprintf.h"
#include "platform/logging/call_site.h"
#include "platform/logging/line_logger.h"
#include "platform/writer.h"

namespace senlo::common::log {

// Levels; each includes the ones below it.
inline constexpr int kLogNone = 0;
inline constexpr int kLogInfo = 1;
inline constexpr int kLogDebug = 2;
inline constexpr int kLogVerbose = 3;

// The logger interface ("sdkLogger"). Implementations are thread-safe.
class SDKLogger {
 public:
  virtual ~SDKLogger() = default;
  // Writes `message` when the logger's level is at least `level`.
  [[nodiscard]] virtual Result<void> Log(int level, std::string_view message, const std::source_location& where) = 0;
  virtual int LogLevel() const = 0;
};

class DefaultSDKLogger final : public SDKLogger {
 public:
  struct Deps {
    platform::Env& env;
    platform::Clock& clock;
    platform::Writer& stderr_writer;
    std::filesystem::path working_dir = ".";  // Where "logging_<seconds>.log" is created.
  };
  // Builds the logger from the environment and writes the "logger level set to: " line when
  // KIV_SDK_DEBUG is set. Fails only when the log file cannot be opened.
  [[nodiscard]] static Result<std::unique_ptr<DefaultSDKLogger>> New(const Deps& deps);
  ~DefaultSDKLogger() override;

  // Lines above the logger's level are dropped.
  Result<void> Log(int level, std::string_view message, const std::source_location& where) override;
  int LogLevel() const override { return level_; }

 private:
  DefaultSDKLogger(platform::Writer& stderr_writer, platform::Clock& clock);

  int level_ = kLogNone;
  std::unique_ptr<platform::FdWriter> file_;
  std::unique_ptr<platform::Writer> combined_;  // Standard error and the file, in "combine" mode.
  // Lines read "<LEVEL> 2024/05/01 12:30:05.123456 file.cc:42: message".
  logging::LineLogger verbose_, debug_, info_;
};

// NewSDKLogger() from the real environment; on a log file that cannot be opened, writes the
// error to standard error and exits with status 1.
std::unique_ptr<SDKLogger> NewSDKLogger();

// Installs `logger` as the process-wide logger (the default one is installed on first use).
void SetSDKLogger(std::shared_ptr<SDKLogger> logger);
// The level of the current logger; read without a lock.
int CurrentLogLevel();

namespace internal {
void Emit(int level, std::string_view message, const std::source_location& where);
}  // namespace internal

using logging::FirstOperand;
using logging::FormatAt;

template <class... A>
void Logf(FormatAt format, const A&... args) {
  if (CurrentLogLevel() >= kLogInfo) internal::Emit(kLogInfo, gofmt::Sprintf(format.text, args...), format.where);
}

template <class... A>
void Debugf(FormatAt format, const A&... args) {
  if (CurrentLogLevel() >= kLogDebug) internal::Emit(kLogDebug, gofmt::Sprintf(format.text, args...), format.where);
}

// Debug: the operands one after another, a space only between two non-text operands.
template <class... A>
void Debug(FirstOperand first, const A&... rest) {
  if (CurrentLogLevel() >= kLogDebug) internal::Emit(kLogDebug, gofmt::Sprint(first.value, rest...), first.where);
}

// Debugln: as Debug, then a newline.
template <class... A>
void Debugln(FirstOperand first, const A&... rest) {
  if (CurrentLogLevel() >= kLogDebug)
    internal::Emit(kLogDebug, gofmt::Sprint(first.value, rest...) + "\n", first.where);
}

// Runs `fn` only when the current level is at least debug (or info): dumps nobody will read
// are not built.
template <class F>
void IfDebug(F&& fn) {
  if (CurrentLogLevel() >= kLogDebug) fn();
}
template <class F>
void IfInfo(F&& fn) {
  if (CurrentLogLevel() >= kLogInfo) fn();
}

}  // namespace senlo::common::log
