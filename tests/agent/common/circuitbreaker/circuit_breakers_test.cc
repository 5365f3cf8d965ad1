/*
 * Tests the registry of named breakers: GetDefaultCircuitBreaker creates a breaker on the first
 * request for a name and returns that same breaker afterward, even when many threads ask at once.
 * The default breaker it builds trips on the third consecutive failure and logs that it is ready
 * to trip, stays open 30 minutes plus a jittered number of seconds, needs two half-open successes
 * to close, and clears its counts after a two-hour interval.
 */
#include "agent/common/circuitbreaker/circuit_breakers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "agent/common/logger/logger.h"
#include "tests/testing/capture_writer.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/fake_random.h"
#include "tests/testing/matchers.h"

namespace senlo::circuitbreaker {
namespace {

using namespace std::chrono_literals;
using ::senlo::testing::FakeClock;
using ::senlo::testing::FakeRandom;
using ::senlo::testing::HasError;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(CircuitBreakersTest, SameNameSameBreaker) {
  FakeClock clock;
  FakeRandom random;
  // The registry hands its clock and random source to each breaker it builds.
  CircuitBreakers registry(clock, random);
  CircuitBreaker& post = registry.GetDefaultCircuitBreaker("telemetryPost");
  EXPECT_EQ(&registry.GetDefaultCircuitBreaker("telemetryPost"), &post);
  EXPECT_NE(&registry.GetDefaultCircuitBreaker("telemetryCollect"), &post);
  EXPECT_EQ(post.Name(), "telemetryPost");
}

TEST(CircuitBreakersTest, ConcurrentCallersGetOneBreaker) {
  FakeClock clock;
  FakeRandom random;
  CircuitBreakers registry(clock, random);
  std::vector<CircuitBreaker*> got(8);
  {
    // A jthread joins when the vector leaves this scope, so every slot is written before the check
    // below.
    std::vector<std::jthread> callers;
    for (auto& slot : got) callers.emplace_back([&] { slot = &registry.GetDefaultCircuitBreaker("x"); });
  }
  for (CircuitBreaker* b : got) EXPECT_EQ(b, got.front());
}

TEST(CircuitBreakersTest, DefaultBreakerTripsAtTheThirdFailureAndLogs) {
  testing::CaptureWriter log;
  logger::Plain().SetOutput(log);
  FakeClock clock;
  // Seeding the draw with 59 makes the jittered open period known exactly.
  FakeRandom random(59);
  CircuitBreakers registry(clock, random);
  CircuitBreaker& breaker = registry.GetDefaultCircuitBreaker("telemetryPost");
  for (int i = 0; i < 2; ++i) (void)breaker.Execute([] -> Result<void> { return Fail("503"); });
  EXPECT_EQ(breaker.State(), State::kClosed);
  // The ready-to-trip line appears only when the rule fires, not on earlier failures.
  EXPECT_THAT(log.Text(), Not(HasSubstr("ready to trip")));
  (void)breaker.Execute([] -> Result<void> { return Fail("503"); });
  EXPECT_EQ(breaker.State(), State::kOpen);
  EXPECT_THAT(log.Text(), HasSubstr("circuitbreaker:[telemetryPost] is ready to trip"));
  int runs = 0;
  EXPECT_THAT(breaker.Execute([&] -> Result<void> {
    ++runs;
    return {};
  }),
              HasError(HasSubstr("circuitbreaker:[telemetryPost] is open, last err:503, next attempt at:")));
  EXPECT_EQ(runs, 0);
  // Stderr goes back before the capture buffer goes out of scope.
  logger::Plain().SetOutput(platform::StderrWriter());

  // Open for 30 minutes plus the drawn 59 seconds, then two successful trials close it.
  clock.Advance(30min + 59s);
  // At 30 minutes and 59 seconds it is still open; one more second makes it half-open.
  EXPECT_EQ(breaker.State(), State::kOpen);
  clock.Advance(1s);
  EXPECT_EQ(breaker.State(), State::kHalfOpen);
  (void)breaker.Execute([] -> Result<void> { return {}; });
  // One success is not enough for the default breaker; the second one closes it.
  EXPECT_EQ(breaker.State(), State::kHalfOpen);
  (void)breaker.Execute([] -> Result<void> { return {}; });
  EXPECT_EQ(breaker.State(), State::kClosed);
}

// Counts survive exactly two hours while closed; one nanosecond later they are cleared.
TEST(CircuitBreakersTest, DefaultIntervalIsTwoHours) {
  FakeClock clock;
  FakeRandom random;
  CircuitBreakers registry(clock, random);
  CircuitBreaker& breaker = registry.GetDefaultCircuitBreaker("telemetryCollect");
  for (int i = 0; i < 2; ++i) (void)breaker.Execute([] -> Result<void> { return Fail("x"); });
  clock.Advance(2h);
  EXPECT_EQ(breaker.Counts().consecutive_failures, 2u);
  clock.Advance(1ns);
  EXPECT_EQ(breaker.Counts(), Counts{});
}

}  // namespace
}  // namespace senlo::circuitbreaker
