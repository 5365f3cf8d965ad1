/*
 * Tests GetIntervalOrDefault and GetIntOrDefault, which turn config values into a duration or a
 * bounded integer and explain any fallback only at debug level.
 */
#include "agent/common/configutil/values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/testing/captured_log.h"

namespace senlo::configutil {
namespace {

using namespace std::chrono_literals;

using ::senlo::testing::CapturedLog;
// A CapturedLog built with this records debug lines, so the tests can see the fallback and
// clamping messages.
constexpr auto kDebugOn = CapturedLog::Debug::kOn;

// Durations such as "1m30s" (90s) and "1.5s" (1500ms) parse, and so do negatives and a bare "0".
// Empty text, unitless "30" and words fall back to the default, given in seconds (10 gives 10s).
// The debug line quotes the parse error.
TEST(GetIntervalOrDefaultTest, ParsesOrFallsBack) {
  const struct {
    std::string text;
    std::chrono::nanoseconds want;
    std::string debug_line;
  } kCases[] = {
      {"30s", 30s, ""},
      {"1m30s", 90s, ""},
      {"1.5s", 1500ms, ""},
      {"-1s", -1s, ""},
      {"0", 0s, ""},
      {"", 10s, "config option: TelemetryInterval using default duration 10s, : time: invalid duration \"\"\n"},
      {"30", 10s,
       "config option: TelemetryInterval using default duration 10s, : time: missing unit in duration \"30\"\n"},
      {"fast", 10s, "config option: TelemetryInterval using default duration 10s, : time: invalid duration \"fast\"\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    CapturedLog log(kDebugOn);
    EXPECT_EQ(GetIntervalOrDefault("TelemetryInterval", c.text, 10), c.want);
    EXPECT_EQ(log.Text(), c.debug_line);
  }
}

// Bounds are inclusive, so 1 and 30 pass through. Values below 1 become 1, values above 30 become
// 30, and each clamp logs one debug line.
TEST(GetIntOrDefaultTest, ClampsToBounds) {
  const struct {
    int64_t value;
    int64_t want;
    std::string debug_line;
  } kCases[] = {
      {0, 1, "config option:telemetryBatchSize value:0 is less than min, using min:1\n"},
      {-4, 1, "config option:telemetryBatchSize value:-4 is less than min, using min:1\n"},
      {1, 1, ""},
      {17, 17, ""},
      {30, 30, ""},
      {31, 30, "config option:telemetryBatchSize value:31 is greater than max, using max:30\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    CapturedLog log(kDebugOn);
    EXPECT_EQ(GetIntOrDefault("telemetryBatchSize", c.value, 1, 30), c.want);
    EXPECT_EQ(log.Text(), c.debug_line);
  }
}

// Without debug logging the same clamping and fallback happen, but nothing is written.
TEST(GetIntOrDefaultTest, SilentWithoutDebug) {
  CapturedLog log;
  EXPECT_EQ(GetIntOrDefault("telemetryBatchSize", 31, 1, 30), 30);
  EXPECT_EQ(GetIntervalOrDefault("TelemetryInterval", "30", 10), 10s);
  EXPECT_EQ(log.Text(), "");
}

}  // namespace
}  // namespace senlo::configutil
