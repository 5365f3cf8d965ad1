/*
 * Tests the circuit breaker against a fake clock and a fake random source, so state changes happen
 * exactly when the test advances time. Each test builds its own breaker through NewCircuitBreaker,
 * often opens it with Trip, then checks State(), Counts() and the wording of the errors Execute
 * returns. The cases cover the closed, open and half-open states, the interval that clears counts,
 * jitter, per-result timeouts, a request that throws, and the local-time printing of the expiry.
 * Execute calls nested inside a running request stand in for concurrent callers, so no threads are
 * needed.
 */
#include "agent/common/circuitbreaker/circuit_breaker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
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
using ::senlo::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

Result<void> Succeed() { return {}; }
// Fail builds the error whose message the HasError matchers compare against.
Result<void> FailWith(const char* message) { return Fail(message); }

// Fails calls through `breaker` until it opens (at most `limit` calls).
void Trip(CircuitBreaker& breaker, int limit = 10) {
  // The limit ends the loop if the trip rule never fires, and the assert below then reports it;
  // with the default rule the breaker opens on the sixth failure.
  for (int i = 0; i < limit && breaker.State() == State::kClosed; ++i) {
    (void)breaker.Execute([] { return FailWith("boom"); });
  }
  // ASSERT inside a helper returns only from the helper, so the calling test keeps running after a
  // failure here.
  ASSERT_EQ(breaker.State(), State::kOpen);
}

// Routes the plain logger into a buffer for the test's lifetime.
class CapturedLog {
 public:
  CapturedLog() { logger::Plain().SetOutput(writer_); }
  // The destructor body runs before writer_ is destroyed, so the logger is pointed back at stderr
  // while the buffer still exists.
  ~CapturedLog() { logger::Plain().SetOutput(platform::StderrWriter()); }
  std::string Text() const { return writer_.Text(); }

 private:
  testing::CaptureWriter writer_;
};

TEST(StateTest, String) {
  const struct {
    State state;
    const char* want;
  } kCases[] = {{State::kClosed, "closed"},
                {State::kHalfOpen, "halfOpen"},
                {State::kOpen, "open"},
                {static_cast<State>(7), "unknown state: 7"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(String(c.state), c.want);
  }
}

// With zero-valued settings the trip rule wants six consecutive failures, the open period is 60
// seconds, and the half-open state admits and needs one trial.
TEST(CircuitBreakerTest, ZeroSettingsGiveTheDefaults) {
  FakeClock clock;
  FakeRandom random;
  auto breaker = NewCircuitBreaker("zero", {.jitter = Jitter::kDisabled}, clock, random);
  for (int i = 1; i <= 5; ++i) EXPECT_THAT(breaker->Execute([] { return FailWith("boom"); }), HasError("boom"));
  // No interval: counts survive any amount of time while closed.
  clock.Advance(1000h);
  EXPECT_EQ(breaker->Counts().consecutive_failures, 5u);
  EXPECT_EQ(breaker->State(), State::kClosed);
  EXPECT_THAT(breaker->Execute([] { return FailWith("boom"); }), HasError("boom"));
  EXPECT_EQ(breaker->State(), State::kOpen);
  clock.Advance(60s);
  EXPECT_EQ(breaker->State(), State::kOpen);
  // The expiry is exclusive: at exactly 60 s it is still open, and one nanosecond more makes it
  // half-open.
  clock.Advance(1ns);
  EXPECT_EQ(breaker->State(), State::kHalfOpen);
  // One trial call at a time: a call made while it runs is turned away.
  Result<void> nested;
  // The inner Execute runs while the outer trial is still in flight, which makes a second
  // concurrent request without threads.
  EXPECT_THAT(breaker->Execute([&] {
    nested = breaker->Execute(Succeed);
    return Succeed();
  }),
              IsOk());
  // A refused half-open call prints the zero time rather than an expiry.
  EXPECT_THAT(nested, HasError("circuitbreaker:[zero] too many requests. next attempt at:0001/01/01 00:00:00"));
  // The outer trial's success alone closes it, since one success is what the defaults need.
  EXPECT_EQ(breaker->State(), State::kClosed);
}

TEST(CircuitBreakerTest, SuccessResetsConsecutiveFailures) {
  FakeClock clock;
  FakeRandom random;
  // The custom rule trips only above two consecutive failures; failing, failing, succeeding,
  // failing, failing leaves two in a row, so it stays closed.
  auto breaker = NewCircuitBreaker("b", {.ready_to_trip = [](const Counts& c) { return c.consecutive_failures > 2; }},
                                   clock, random);
  for (bool ok : {false, false, true, false, false}) {
    (void)breaker->Execute([ok] { return ok ? Succeed() : FailWith("boom"); });
  }
  EXPECT_EQ(breaker->State(), State::kClosed);
  // The success zeroed consecutive_failures but left the totals: 5 requests, 1 success, 4
  // failures.
  EXPECT_EQ(breaker->Counts(), (Counts{.requests = 5,
                                       .total_successes = 1,
                                       .total_failures = 4,
                                       .consecutive_successes = 0,
                                       .consecutive_failures = 2}));
}

TEST(CircuitBreakerTest, OpenUntilTimeoutPasses) {
  const struct {
    std::chrono::nanoseconds after;
    State want;
  } kCases[] = {{29s, State::kOpen}, {30s, State::kOpen}, {30s + 1ns, State::kHalfOpen}, {2h, State::kHalfOpen}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.after.count());
    FakeClock clock;
    FakeRandom random;
    // Jitter is off so the open period is exactly the configured timeout.
    auto breaker = NewCircuitBreaker("b", {.timeout = 30s, .jitter = Jitter::kDisabled}, clock, random);
    Trip(*breaker);
    clock.Advance(c.after);
    EXPECT_EQ(breaker->State(), c.want);
  }
}

TEST(CircuitBreakerTest, RejectsWithoutRunningWhileOpen) {
  FakeClock clock;
  FakeRandom random;
  auto breaker = NewCircuitBreaker("b", {.timeout = 30s, .jitter = Jitter::kDisabled}, clock, random);
  Trip(*breaker);
  const Counts before = breaker->Counts();
  int runs = 0;
  EXPECT_THAT(breaker->Execute([&] {
    ++runs;
    return Succeed();
  }),
              HasError(HasSubstr("circuitbreaker:[b] is open, last err:boom, next attempt at:")));
  // The request function never ran while the breaker was open.
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(breaker->Counts(), before);  // Rejections are not failures.
}

TEST(CircuitBreakerTest, HalfOpenFailureReopensWithFreshExpiry) {
  FakeClock clock;
  FakeRandom random;
  auto breaker = NewCircuitBreaker("b", {.timeout = 30s, .jitter = Jitter::kDisabled}, clock, random);
  Trip(*breaker);
  clock.Advance(31s);
  ASSERT_EQ(breaker->State(), State::kHalfOpen);
  // A single failure during the half-open trial reopens the breaker without waiting for the trip
  // rule.
  EXPECT_THAT(breaker->Execute([] { return FailWith("again"); }), HasError("again"));
  EXPECT_EQ(breaker->State(), State::kOpen);
  clock.Advance(30s);
  EXPECT_EQ(breaker->State(), State::kOpen);  // The new period counts from the failure.
  // One second past the fresh 30 s period it is half-open again.
  clock.Advance(1s);
  EXPECT_EQ(breaker->State(), State::kHalfOpen);
}

TEST(CircuitBreakerTest, HalfOpenClosesAfterMaxRequestsSuccesses) {
  FakeClock clock;
  FakeRandom random;
  // Records every transition the callback reports, in order.
  std::vector<std::pair<State, State>> changes;
  auto breaker = NewCircuitBreaker("b",
                                   {.max_requests = 2,
                                    .timeout = 30s,
                                    .on_state_change =
                                        [&](std::string_view name, State from, State to) {
                                          EXPECT_EQ(name, "b");
                                          changes.emplace_back(from, to);
                                        },
                                    .jitter = Jitter::kDisabled},
                                   clock, random);
  Trip(*breaker);
  clock.Advance(31s);
  // Two trials run at once; a third, made while both are running, is turned away.
  Result<void> third;
  // The outer and middle calls are the two trials that max_requests = 2 allows; the innermost is
  // the third and is refused.
  EXPECT_THAT(breaker->Execute([&] {
    EXPECT_THAT(breaker->Execute([&] {
      third = breaker->Execute(Succeed);
      return Succeed();
    }),
                IsOk());
    EXPECT_EQ(breaker->State(), State::kHalfOpen);  // One success is not enough.
    return Succeed();
  }),
              IsOk());
  EXPECT_THAT(third, HasError("circuitbreaker:[b] too many requests. next attempt at:0001/01/01 00:00:00"));
  // The second success, counted when the outer call returns, closes the breaker.
  EXPECT_EQ(breaker->State(), State::kClosed);
  // Exactly three transitions, each reported with the breaker's name: the trip, the expiry of the
  // open period, and the close.
  EXPECT_THAT(changes, ElementsAre(std::pair(State::kClosed, State::kOpen), std::pair(State::kOpen, State::kHalfOpen),
                                   std::pair(State::kHalfOpen, State::kClosed)));
}

// Counts belong to a generation: with a 10 s interval, a failing call that ends after 5 s is
// counted (1 failure), but one that ends after 11 s finishes in a new generation and is dropped
// (0).
TEST(CircuitBreakerTest, OutcomeOfAnEndedGenerationIsIgnored) {
  const struct {
    std::chrono::nanoseconds call_takes;
    uint32_t want_failures;
  } kCases[] = {{5s, 1}, {11s, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.call_takes.count());
    FakeClock clock;
    FakeRandom random;
    auto breaker = NewCircuitBreaker("b", {.interval = 10s}, clock, random);
    (void)breaker->Execute([&] {
      clock.Advance(c.call_takes);
      return FailWith("late");
    });
    EXPECT_EQ(breaker->Counts().total_failures, c.want_failures);
    // One failure is far below the default trip rule, so the breaker stays closed in both cases.
    EXPECT_EQ(breaker->State(), State::kClosed);
  }
}

TEST(CircuitBreakerTest, ClosedIntervalStartsCountsAfresh) {
  FakeClock clock;
  FakeRandom random;
  auto breaker = NewCircuitBreaker("b", {.interval = 10s}, clock, random);
  // Five failures, one short of what the default rule needs.
  for (int i = 0; i < 5; ++i) (void)breaker->Execute([] { return FailWith("boom"); });
  clock.Advance(11s);
  // Once the 10 s interval has passed, reading the counts returns all zeros.
  EXPECT_EQ(breaker->Counts(), Counts{});
  // Five more failures start from zero: the default rule wants six in a row.
  for (int i = 0; i < 5; ++i) (void)breaker->Execute([] { return FailWith("boom"); });
  EXPECT_EQ(breaker->State(), State::kClosed);
}

// When it opens with jitter enabled, the breaker asks the random source once, with 60, and adds
// the returned draw as whole seconds to the timeout: draw 59 keeps it open until 30 s + 59 s.
// Disabled jitter asks nothing.
TEST(CircuitBreakerTest, JitterAddsWholeSecondsFromTheRandomSource) {
  const struct {
    Jitter jitter;
    int64_t draw;
    std::chrono::seconds want_extra;
    std::vector<int64_t> want_asked;
  } kCases[] = {
      {Jitter::kEnabled, 0, 0s, {60}},
      {Jitter::kEnabled, 59, 59s, {60}},
      {Jitter::kDisabled, 59, 0s, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.draw);
    FakeClock clock;
    FakeRandom random(c.draw);
    auto breaker = NewCircuitBreaker("b", {.timeout = 30s, .jitter = c.jitter}, clock, random);
    Trip(*breaker);
    // Asked() lists the argument of each draw, so a single 60 means one draw made while tripping.
    EXPECT_EQ(random.Asked(), c.want_asked);
    clock.Advance(30s + c.want_extra);
    EXPECT_EQ(breaker->State(), State::kOpen);
    clock.Advance(1ns);
    EXPECT_EQ(breaker->State(), State::kHalfOpen);
  }
}

// set_timeout_on_result sees each result, null for a success, and its answer sets the next open
// period; an answer of zero or below gives 60 s, not the configured 30 minutes.
TEST(CircuitBreakerTest, ResultSetsTheNextTimeout) {
  const struct {
    std::chrono::nanoseconds answer;
    std::chrono::nanoseconds want_open;
  } kCases[] = {{5s, 5s}, {0s, 60s}, {-1s, 60s}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.answer.count());
    FakeClock clock;
    FakeRandom random;
    std::vector<std::string> seen;
    auto breaker = NewCircuitBreaker("b",
                                     {.timeout = 30min,
                                      .set_timeout_on_result =
                                          [&](const Error* error) {
                                            seen.push_back(error ? error->Message() : "<nil>");
                                            return c.answer;
                                          },
                                      .jitter = Jitter::kDisabled},
                                     clock, random);
    // A success first, so the callback's first call is with a null error before the failures
    // arrive.
    EXPECT_THAT(breaker->Execute(Succeed), IsOk());
    Trip(*breaker);
    EXPECT_EQ(seen.front(), "<nil>");
    EXPECT_EQ(seen.back(), "boom");
    clock.Advance(c.want_open);
    EXPECT_EQ(breaker->State(), State::kOpen);
    clock.Advance(1ns);
    EXPECT_EQ(breaker->State(), State::kHalfOpen);
  }
}

// A request that throws counts as a failure and is logged, and the exception leaves Execute; with
// a trip-at-one rule that single failure opens the breaker.
TEST(CircuitBreakerTest, ThrowingRequestIsRecordedLoggedAndPropagated) {
  CapturedLog log;
  FakeClock clock;
  FakeRandom random;
  auto breaker = NewCircuitBreaker(
      "collect",
      {.ready_to_trip = [](const Counts& c) { return c.consecutive_failures >= 1; }, .jitter = Jitter::kDisabled},
      clock, random);
  EXPECT_THAT(breaker->Execute(Succeed), IsOk());
  // The explicit return type lets a lambda that only throws still match Result<void>.
  EXPECT_THROW((void)breaker->Execute([]() -> Result<void> { throw std::runtime_error("kaboom"); }),
               std::runtime_error);
  EXPECT_THAT(log.Text(), HasSubstr("fatal error kaboom in collect Execute will panic"));
  EXPECT_EQ(breaker->State(), State::kOpen);
  // The fault leaves the last error as it was: the earlier success.
  EXPECT_THAT(breaker->OpenError().Message(), HasSubstr("circuitbreaker:[collect] is open, last err:<nil>, "));
}

// The expiry is printed in the process's local zone, so the test sets TZ and restores the saved
// value at the end; EXPECT failures do not return early, so the restore always runs.
TEST(CircuitBreakerTest, OpenErrorPrintsExpiryInLocalTime) {
  const char* saved = std::getenv("TZ");
  const std::string saved_tz = saved ? saved : "";
  ::setenv("TZ", "UTC-2", 1);  // POSIX sign: two hours ahead of UTC.
  ::tzset();
  FakeClock clock;  // 2024-05-01T12:30:05Z.
  FakeRandom random;
  auto breaker = NewCircuitBreaker("telemetryPost", {.timeout = 30min, .jitter = Jitter::kDisabled}, clock, random);
  // Before any trip the last error is <nil> and the expiry prints as the zero time.
  EXPECT_EQ(breaker->OpenError().Message(),
            "circuitbreaker:[telemetryPost] is open, last err:<nil>, next attempt at:0001/01/01 00:00:00");
  Trip(*breaker);
  // The trip happens at the fake clock's start time; the 30 minute expiry is printed two hours
  // ahead of UTC.
  EXPECT_EQ(breaker->OpenError().Message(),
            "circuitbreaker:[telemetryPost] is open, last err:boom, next attempt at:2024/05/01 15:00:05");
  if (saved) {
    ::setenv("TZ", saved_tz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace senlo::circuitbreaker
