/*
 * Checks Context, which ends when cancelled, when its deadline passes on an injected FakeClock, or
 * when its parent ends. Err then names the reason. Wait and Sleep block until the context ends;
 * the helper threads call WaitForSleepers(1) before advancing the clock, so the deadline cannot
 * pass before the wait begins.
 */
#include "sdk/common/context/context.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/testing/fake_clock.h"

namespace senlo::common::context {
namespace {

using namespace std::chrono_literals;
using ::senlo::testing::FakeClock;

TEST(ContextTest, EndsByCancelOrDeadline) {
  FakeClock clock;
  Context plain(clock);
  EXPECT_FALSE(plain.Done());
  // Without a duration there is no deadline.
  EXPECT_EQ(plain.Deadline(), std::nullopt);
  plain.Cancel();
  ASSERT_TRUE(plain.Err().has_value());
  EXPECT_EQ(plain.Err()->Message(), "context canceled");

  Context timed(clock, 5s);
  // The deadline is fixed at construction from the clock's current time.
  EXPECT_EQ(timed.Deadline(), clock.Now() + 5s);
  clock.Advance(4s);
  EXPECT_FALSE(timed.Done());
  // At 4 of 5 seconds it is still live; reaching exactly 5 seconds ends it, so the deadline itself
  // counts as expired.
  clock.Advance(1s);
  ASSERT_TRUE(timed.Err().has_value());
  EXPECT_EQ(timed.Err()->Message(), "context deadline exceeded");
}

TEST(ContextTest, ChildEndsWithItsParentButNotTheOtherWayRound) {
  FakeClock clock;
  Context parent(clock, 10s);
  auto child = Context::WithCancel(parent);
  // A child made with WithCancel inherits the parent's deadline unchanged.
  EXPECT_EQ(child->Deadline(), parent.Deadline());
  child->Cancel();
  EXPECT_TRUE(child->Done());
  EXPECT_FALSE(parent.Done());

  auto second = Context::WithCancel(parent);
  // Cancelling the parent ends the second child too, with the cancel reason rather than a
  // deadline.
  parent.Cancel();
  ASSERT_TRUE(second->Err().has_value());
  EXPECT_EQ(second->Err()->Message(), "context canceled");
}

TEST(ContextTest, WaitEndsOnTheOtherTokenOrOnTheContext) {
  FakeClock clock;
  Context ctx(clock);
  std::stop_source other;
  other.request_stop();
  // Wait returns false when it ends because of the other token, and true when the context itself
  // ended.
  EXPECT_FALSE(ctx.Wait(other.get_token()));  // Returned for the other token.

  Context timed(clock, 3s);
  // The jthread joins when the test scope ends, so the advance always completes before the clock
  // is destroyed.
  std::jthread advancer([&] {
    clock.WaitForSleepers(1);
    clock.Advance(3s);
  });
  EXPECT_TRUE(timed.Wait({}));
}

TEST(ContextTest, SleepStopsAtTheDeadline) {
  FakeClock clock;
  Context timed(clock, 3s);
  std::jthread advancer([&] {
    clock.WaitForSleepers(1);
    clock.Advance(3s);
  });
  // The 3-second deadline cuts the 10-second sleep short, which Sleep reports as false.
  EXPECT_FALSE(timed.Sleep(10s));
}

}  // namespace
}  // namespace senlo::common::context
