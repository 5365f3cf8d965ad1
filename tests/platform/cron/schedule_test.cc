/*
 * Checks that ConstantDelaySchedule puts the next run at the given time with its sub-second part
 * dropped, plus the delay cut to whole seconds and raised to at least one second.
 */
#include "platform/cron/schedule.h"

#include <gtest/gtest.h>

namespace senlo::cron {
namespace {

using namespace std::chrono;

// 2024-05-01T12:00:00Z
const system_clock::time_point kNoon = system_clock::time_point(seconds(1714564800));

TEST(ConstantDelayScheduleTest, NextFallsOnWholeSeconds) {
  const struct {
    nanoseconds delay;
    system_clock::duration after;  // From noon.
    system_clock::duration want;
  } kCases[] = {
      {seconds(10), milliseconds(400), seconds(10)},
      {seconds(10), seconds(10), seconds(20)},
      {seconds(10), milliseconds(10999), seconds(20)},
      {seconds(1), microseconds(1), seconds(1)},
      {milliseconds(1500), milliseconds(200), seconds(1)},  // fraction of the delay dropped
      {milliseconds(300), seconds(5), seconds(6)},          // raised to one second
      {seconds(0), seconds(5), seconds(6)},
      {minutes(2), seconds(59), seconds(179)},
  };
  // Worked case: a 1500 ms delay becomes 1 s, and 200 ms after noon drops to noon, so the next run
  // is noon plus 1 s; a 2 min delay 59 s after noon gives 59 + 120 = 179 s.
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.delay.count() << "ns after " << c.after.count());
    EXPECT_EQ(ConstantDelaySchedule(c.delay).Next(kNoon + c.after), kNoon + c.want);
  }
}

}  // namespace
}  // namespace senlo::cron
