/*
 * Tests a circuit breaker driven by a fake clock. In the closed state it counts outcomes and opens
 * when ready_to_trip agrees. It refuses calls while open until the timeout passes, then goes
 * half-open and lets one trial call settle the next state. The tests cover state names, the trip
 * rule, counts reset each interval, the state-change callback, a custom success rule, exceptions,
 * and outcomes that finish after their period has ended.
 */
#include "platform/breaker/breaker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "tests/testing/fake_clock.h"
#include "tests/testing/matchers.h"

namespace senlo::breaker {
namespace {

using namespace std::chrono_literals;
using ::senlo::testing::FakeClock;
using ::senlo::testing::HasError;
using ::senlo::testing::IsOkAndHolds;

// Fixed outcomes for Execute: success holding 1, or failure with "boom".
Result<int> Succeed() { return 1; }
Result<int> Flop() { return Fail("boom"); }

// Trips once three of at least four calls failed.
Settings RateSettings() {
  // Counts restart every 120 s while closed, and the breaker stays open for 30 s. Example: 3
  // failures of 4 gives 12 >= 12 and trips. 2 of 4 gives 8 < 12. 3 of 3 fails the minimum of four
  // requests.
  return {.name = "svc", .interval = 120s, .timeout = 30s, .ready_to_trip = [](const Counts& c) {
            return c.requests >= 4 && c.total_failures * 4 >= c.requests * 3;
          }};
}

TEST(BreakerTest, StateTexts) {
  EXPECT_EQ(StateString(State::kClosed), "closed");
  EXPECT_EQ(StateString(State::kHalfOpen), "half-open");
  EXPECT_EQ(StateString(State::kOpen), "open");
  // A value outside the enum is printed as its number.
  EXPECT_EQ(StateString(static_cast<State>(7)), "unknown state: 7");
}

TEST(BreakerTest, TripsOnDecisionAndRefusesWhileOpen) {
  const struct {
    int failures, successes;
    State want;
  } kCases[] = {{3, 1, State::kOpen}, {2, 2, State::kClosed}, {3, 0, State::kClosed}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.failures << " failures, " << c.successes << " successes");
    FakeClock clock;
    CircuitBreaker cb(RateSettings(), clock);
    // Successes run first, so the call that trips the breaker is the last failure.
    for (int i = 0; i < c.successes; ++i) ASSERT_THAT(cb.Execute(Succeed), IsOkAndHolds(1));
    for (int i = 0; i < c.failures; ++i) ASSERT_THAT(cb.Execute(Flop), HasError("boom"));
    EXPECT_EQ(cb.State(), c.want);
    bool ran = false;
    auto result = cb.Execute([&]() -> Result<int> {
      ran = true;
      return 2;
    });
    // An open breaker returns its error without calling the function at all.
    if (c.want == State::kOpen) {
      EXPECT_THAT(result, HasError("circuit breaker is open"));
      EXPECT_FALSE(ran);
    } else {
      EXPECT_THAT(result, IsOkAndHolds(2));
    }
  }
}

TEST(BreakerTest, CountsRestartEachClosedPeriod) {
  FakeClock clock;
  CircuitBreaker cb(RateSettings(), clock);
  for (int i = 0; i < 3; ++i) ASSERT_THAT(cb.Execute(Flop), HasError("boom"));
  EXPECT_EQ(cb.Counts().total_failures, 3u);
  EXPECT_EQ(cb.Counts().consecutive_failures, 3u);
  // Passing the 120 s interval resets the counts. The single failure that follows is then 1 of 1,
  // which cannot trip.
  clock.Advance(121s);
  EXPECT_EQ(cb.Counts().requests, 0u);
  ASSERT_THAT(cb.Execute(Flop), HasError("boom"));
  EXPECT_EQ(cb.State(), State::kClosed);
}

TEST(BreakerTest, HalfOpenTrialDecides) {
  const struct {
    bool trial_succeeds;
    State want;
  } kCases[] = {{true, State::kClosed}, {false, State::kOpen}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.trial_succeeds);
    FakeClock clock;
    std::vector<std::pair<State, State>> changes;
    Settings settings = RateSettings();
    settings.on_state_change = [&](std::string_view name, State from, State to) {
      EXPECT_EQ(name, "svc");
      changes.emplace_back(from, to);
    };
    CircuitBreaker cb(std::move(settings), clock);
    // Four failures out of four trip the breaker. After 29 s it is still open; at 31 s the 30 s
    // timeout has passed.
    for (int i = 0; i < 4; ++i) ASSERT_THAT(cb.Execute(Flop), HasError("boom"));
    clock.Advance(29s);
    EXPECT_EQ(cb.State(), State::kOpen);
    clock.Advance(2s);
    EXPECT_EQ(cb.State(), State::kHalfOpen);
    // A second call while the trial runs is refused.
    auto trial = cb.Execute([&]() -> Result<int> {
      // The nested call arrives while the trial is still running and is refused, so half-open
      // admits one call at a time.
      EXPECT_THAT(cb.Execute(Succeed), HasError("too many requests"));
      if (!c.trial_succeeds) return Fail("still down");
      return 3;
    });
    EXPECT_EQ(trial.has_value(), c.trial_succeeds);
    EXPECT_EQ(cb.State(), c.want);
    const std::vector<std::pair<State, State>> want_changes = {
        {State::kClosed, State::kOpen}, {State::kOpen, State::kHalfOpen}, {State::kHalfOpen, c.want}};
    // The callback sees each transition once and in order, ending with the trial's outcome.
    EXPECT_EQ(changes, want_changes);
  }
}

TEST(BreakerTest, ClassifierDecidesWhatIsAFailure) {
  FakeClock clock;
  Settings settings = RateSettings();
  // Only "boom" counts as a failure, so ten "harmless" errors are counted as successes and never
  // trip the breaker.
  settings.is_successful = [](const Error* error) { return error == nullptr || error->Message() != "boom"; };
  CircuitBreaker cb(std::move(settings), clock);
  for (int i = 0; i < 10; ++i)
    ASSERT_THAT(cb.Execute([] { return Result<int>(Fail("harmless")); }), HasError("harmless"));
  EXPECT_EQ(cb.State(), State::kClosed);
  EXPECT_EQ(cb.Counts().total_successes, 10u);
}

TEST(BreakerTest, ExceptionCountsAsFailureAndPropagates) {
  FakeClock clock;
  CircuitBreaker cb({.name = "x"}, clock);  // Default: trips after more than 5 consecutive failures.
  // Each exception is counted as a failure and is rethrown out of Execute. Six in a row trip the
  // default rule.
  for (int i = 0; i < 6; ++i) {
    EXPECT_THROW(cb.Execute([]() -> Result<int> { throw std::runtime_error("fault"); }), std::runtime_error);
  }
  EXPECT_EQ(cb.State(), State::kOpen);
  // The breaker is still open at 59 s and is half-open by 61 s.
  clock.Advance(59s);
  EXPECT_EQ(cb.State(), State::kOpen);  // Default open spell is 60 seconds.
  clock.Advance(2s);
  EXPECT_EQ(cb.State(), State::kHalfOpen);
}

TEST(BreakerTest, OutcomeOfAnEndedPeriodIsNotCounted) {
  FakeClock clock;
  CircuitBreaker cb(RateSettings(), clock);
  auto result = cb.Execute([&]() -> Result<int> {
    // The outcome belongs to a period that has ended, so it is dropped and the new period starts
    // with zero counts.
    clock.Advance(121s);  // The period ends while the call runs.
    return Fail("boom");
  });
  EXPECT_THAT(result, HasError("boom"));
  EXPECT_EQ(cb.Counts().requests, 0u);
  EXPECT_EQ(cb.Counts().total_failures, 0u);
}

}  // namespace
}  // namespace senlo::breaker
