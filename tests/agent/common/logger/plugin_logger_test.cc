/*
 * Checks the structured logger made by NewPluginLogger. Each line holds the time with
 * microseconds, a bracketed level padded to one width, the caller's short file and line, the
 * logger's name, the message, and key=value fields. Entries below info are dropped. Each case gets
 * its own capture writer and a fresh mutex, and all share one fake clock.
 */
#include "agent/common/logger/plugin_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/testing/capture_writer.h"
#include "tests/testing/fake_clock.h"

namespace senlo::logger {
namespace {

using logging::LogLevel;
using ::testing::MatchesRegex;

TEST(PluginLoggerTest, LinesCarryTimeLevelCallerNameMessageAndFields) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  testing::FakeClock clock;
  clock.Advance(std::chrono::microseconds(123456));  // 2024-05-01T12:30:05.123456Z
  // Quoting as the cases show: a value with a space, an empty value or one holding '=' is wrapped
  // in double quotes, while a plain 0 is written bare.
  const struct {
    LogLevel level;
    std::initializer_list<logging::StructuredLogger::Field> fields;
    const char* want;  // After the time and before the message.
  } kCases[] = {
      {LogLevel::kInfo, {}, "\\[INFO\\]  plugin_logger_test.cc:[0-9]+: senlo: started\n"},
      {LogLevel::kWarn, {{"port", "0"}}, "\\[WARN\\]  plugin_logger_test.cc:[0-9]+: senlo: started: port=0\n"},
      {LogLevel::kError,
       {{"path", "/tmp/a b"}, {"empty", ""}, {"eq", "a=b"}},
       "\\[ERROR\\] plugin_logger_test.cc:[0-9]+: senlo: started: path=\"/tmp/a b\" empty=\"\" eq=\"a=b\"\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    testing::CaptureWriter out;
    auto log = NewPluginLogger("senlo", out, std::make_shared<platform::Mutex>(), clock);
    log->Log(c.level, "started", c.fields);
    EXPECT_THAT(out.Text(), MatchesRegex(std::string("2024/05/01 12:30:05\\.123456 ") + c.want));
  }
}

TEST(PluginLoggerTest, DropsEntriesBelowInfo) {
  testing::FakeClock clock;
  testing::CaptureWriter out;
  auto log = NewPluginLogger("senlo", out, std::make_shared<platform::Mutex>(), clock);
  // Trace and debug both rank below info, so nothing is written until the info entry.
  log->Log(LogLevel::kTrace, "trace");
  log->Log(LogLevel::kDebug, "debug");
  EXPECT_EQ(out.Text(), "");
  log->Log(LogLevel::kInfo, "info");
  EXPECT_THAT(out.Text(), ::testing::HasSubstr("senlo: info\n"));
}

}  // namespace
}  // namespace senlo::logger
