/*
 * Tests ExitTimer, which logs the delay, sleeps on its clock and then calls the exit callback with
 * status 0. Timers still pending when it is destroyed never fire. FakeClock drives time:
 * WaitForSleepers makes sure the timer thread is asleep before Advance moves past a deadline.
 */
#include "agent/common/control/exit.h"

#include <gtest/gtest.h>

#include <future>

#include "tests/testing/captured_log.h"
#include "tests/testing/fake_clock.h"

namespace senlo::control {
namespace {

using namespace std::chrono_literals;
using ::senlo::testing::CapturedLog;
using ::senlo::testing::FakeClock;

TEST(ExitTimerTest, ExitsWithStatusZeroOnceTheDelayHasPassed) {
  CapturedLog log;
  FakeClock clock;
  std::promise<int> exited;
  std::atomic<int> calls{0};
  {
    ExitTimer timer(clock, [&](int status) {
      // The callback counts every call but fulfils the promise only on the first, since a promise
      // can be set once.
      if (calls.fetch_add(1) == 0) exited.set_value(status);
    });
    timer.ExitAfter5Seconds();
    EXPECT_EQ(log.Text(), "will exit after 5s\n");
    clock.WaitForSleepers(1);
    clock.Advance(4999ms);
    clock.WaitForSleepers(1);  // Still waiting after waking up early.
    EXPECT_EQ(calls.load(), 0);
    clock.Advance(1ms);
    EXPECT_EQ(exited.get_future().get(), 0);
  }
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(log.Text(), "will exit after 5s\nexiting\n");
}

TEST(ExitTimerTest, ALaterTimerDoesNotReplaceAnEarlierOne) {
  CapturedLog log;
  FakeClock clock;
  std::atomic<int> calls{0};
  std::promise<void> first;
  {
    ExitTimer timer(clock, [&](int) {
      if (calls.fetch_add(1) == 0) first.set_value();
    });
    timer.ExitAfter(5s);
    clock.WaitForSleepers(1);
    clock.Advance(3s);
    timer.ExitAfter(10s);
    // Waits until both timers sleep, so advancing 2s reaches the first deadline at 5s and leaves
    // the second at 8s.
    clock.WaitForSleepers(2);
    clock.Advance(2s);  // The first is due; the second has 8 s left.
    first.get_future().get();
  }  // The second is cancelled with its owner.
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(log.Text(), "will exit after 5s\nwill exit after 10s\nexiting\n");
}

TEST(ExitTimerTest, DestroyingCancelsPendingTimers) {
  CapturedLog log;
  FakeClock clock;
  std::atomic<int> calls{0};
  {
    ExitTimer timer(clock, [&](int) { calls.fetch_add(1); });
    timer.ExitAfter(1h);
    clock.WaitForSleepers(1);
  }
  EXPECT_EQ(calls.load(), 0);
  // The delay is printed in hour-minute-second form, so 1h appears as "1h0m0s".
  EXPECT_EQ(log.Text(), "will exit after 1h0m0s\n");
}

}  // namespace
}  // namespace senlo::control
