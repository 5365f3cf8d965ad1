/*
 * Tests RetryPolicy: the standard policies and their string forms, cumulative backoff, jittered
 * waits, options, validation, and the choice between the eventual-consistency (EC) policy and its
 * fallback. Policies are built from a RetryRuntime that holds the fixture's random source, clock
 * and in-process EC context. The tests then read waits and choices back through the policy's
 * function members, such as next_duration, determine_policy_to_use and should_retry_operation. The
 * choice is made from whatever window end is currently set on the shared context.
 */
#include "sdk/common/retry/retry_policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/sdk/common/retry/retry_testing.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/matchers.h"

namespace senlo::common::retry {
namespace {

using namespace std::chrono_literals;
using ::senlo::testing::FakeClock;
using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;

class RetryPolicyTest : public ::testing::Test {
 protected:
  FakeClock clock_;
  // The fixed random value adds 250 ms of jitter to every wait. For example, the first default
  // wait is 1 s + 0.25 s = 1250 ms.
  FixedRandom random_{0.25};
  std::unique_ptr<EventuallyConsistentContext> ec_ = EventuallyConsistentContext::InProcess(clock_);
  // runtime_ takes the addresses of the three members above it, and ec_ uses clock_. Both rely on
  // members being initialised in declaration order.
  RetryRuntime runtime_{.random = &random_, .clock = &clock_, .ec = ec_.get()};
};

TEST_F(RetryPolicyTest, StandardPolicies) {
  // A policy with no fallback prints its fallback as <nil>. The EC default nests the full non-EC
  // default.
  EXPECT_EQ(NoRetryPolicy().String(),
            "{MaximumNumberAttempts=1, MinSleepBetween=0, MaxSleepBetween=0, ExponentialBackoffBase=0, "
            "NonEventuallyConsistentPolicy=<nil>}");
  EXPECT_EQ(DefaultRetryPolicyWithoutEventualConsistency(runtime_).String(),
            "{MaximumNumberAttempts=8, MinSleepBetween=0, MaxSleepBetween=30, ExponentialBackoffBase=2, "
            "NonEventuallyConsistentPolicy=<nil>}");
  EXPECT_EQ(DefaultRetryPolicy(runtime_).String(),
            "{MaximumNumberAttempts=9, MinSleepBetween=0, MaxSleepBetween=45, ExponentialBackoffBase=3.52, "
            "NonEventuallyConsistentPolicy={MaximumNumberAttempts=8, MinSleepBetween=0, MaxSleepBetween=30, "
            "ExponentialBackoffBase=2, NonEventuallyConsistentPolicy=<nil>}}");
}

TEST_F(RetryPolicyTest, CumulativeBackoffs) {
  // Eight attempts give seven waits: 1 + 2 + 4 + 8 + 16 + 30 + 30 = 91 s, where 32 and 64 are
  // capped at 30.
  EXPECT_EQ(DefaultRetryPolicyWithoutEventualConsistency(runtime_).GetMaximumCumulativeBackoffWithoutJitter(), 91s);
  // Nine attempts give eight waits with base 3.52: 1 + 3.52 + 12.3904 + 43.614208 = 60.524608 s.
  // The remaining four waits are capped at 45 s each, adding 180 s, for 240.524608 s, or 240524
  // ms.
  EXPECT_EQ(DefaultRetryPolicy(runtime_).GetMaximumCumulativeBackoffWithoutJitter(), 240524ms);
  EXPECT_EQ(NoRetryPolicy().GetMaximumCumulativeBackoffWithoutJitter(), 0s);
  // With unlimited attempts the stored field is used directly and truncated to whole seconds, so
  // 12.7 becomes 12 s.
  RetryPolicy unlimited = NewRetryPolicyWithOptionsNoDefault({WithMaximumNumberAttempts(0)});
  unlimited.maximum_cumulative_backoff_without_jitter = 12.7;
  EXPECT_EQ(unlimited.GetMaximumCumulativeBackoffWithoutJitter(), 12s);
}

TEST_F(RetryPolicyTest, DefaultWaitsWithJitter) {
  const RetryPolicy policy = DefaultRetryPolicyWithoutEventualConsistency(runtime_);
  // Each wait is min(2^(n-1), 30) s plus 250 ms. For example, attempt 6 gives 32 s, capped to 30
  // s, so 30250 ms.
  const std::chrono::milliseconds kWant[] = {1250ms, 2250ms, 4250ms, 8250ms, 16250ms, 30250ms, 30250ms};
  for (uint32_t n = 1; n <= 7; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(policy.next_duration({.attempt_number = n}), kWant[n - 1]);
  }
}

TEST_F(RetryPolicyTest, EventuallyConsistentWaitsScale) {
  const RetryPolicy policy = DefaultRetryPolicy(runtime_);
  const struct {
    uint32_t attempt;
    double factor;
    std::chrono::milliseconds want;
  } kCases[] = {
      {1, 1.0, 1250ms},   // max(1, 1)
      {2, 1.0, 3770ms},   // max(3.52, 2)
      {3, 1.0, 12640ms},  // 12.3904
      {5, 1.0, 45250ms},  // capped at 45
      {2, 0.1, 2250ms},   // the fallback's 2 s wins
      {4, 2.0, 87478ms},  // 43.614208 * 2
  };
  // Each expected value includes the 250 ms of jitter. The scaling factor is applied beyond the 45
  // s cap: 43.614208 × 2 + 0.25 = 87.478 s.
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.attempt << " x" << c.factor);
    EXPECT_EQ(policy.next_duration({.attempt_number = c.attempt, .backoff_scaling_factor = c.factor}), c.want);
  }
}

TEST_F(RetryPolicyTest, Options) {
  const RetryPolicy p = NewRetryPolicyWithOptions({WithMaximumNumberAttempts(3), WithMinSleepBetween(1900ms),
                                                   WithMaxSleepBetween(10s), WithExponentialBackoffBase(1.5)},
                                                  runtime_);
  EXPECT_EQ(p.maximum_number_attempts, 3u);
  // Durations are kept as whole seconds, so 1900 ms is stored as 1.
  EXPECT_EQ(p.min_sleep_between, 1);
  EXPECT_EQ(p.max_sleep_between, 10);
  EXPECT_EQ(p.exponential_backoff_base, 1.5);
  ASSERT_NE(p.non_eventually_consistent_policy, nullptr);  // Eventually consistent by default.

  // The fallback stored is the end of the chain.
  const RetryPolicy chained =
      NewRetryPolicyWithOptionsNoDefault({WithNonEventuallyConsistentPolicy(DefaultRetryPolicy(runtime_))});
  ASSERT_NE(chained.non_eventually_consistent_policy, nullptr);
  // Eight attempts mark the non-EC default, not the nine-attempt EC policy that was passed in.
  EXPECT_EQ(chained.non_eventually_consistent_policy->maximum_number_attempts, 8u);
  EXPECT_EQ(chained.non_eventually_consistent_policy->non_eventually_consistent_policy, nullptr);
}

TEST_F(RetryPolicyTest, Validation) {
  const std::string kEc =
      "If eventual consistency is handled, and the MaximumNumberAttempts of the EC retry policy is 0 (unlimited "
      "attempts), then the MaximumCumulativeBackoffWithoutJitter of the EC retry policy must be positive; used "
      "WithUnlimitedAttempts instead";
  const std::string kNonEc =
      "If eventual consistency is handled, and the MaximumNumberAttempts of the non-EC retry policy is 0 (unlimited "
      "attempts), then the MaximumCumulativeBackoffWithoutJitter of the non-EC retry policy must be positive; used "
      "WithUnlimitedAttempts instead";
  RetryPolicy no_should = NoRetryPolicy();
  no_should.should_retry_operation = nullptr;
  // A policy built with no options has neither function member set, so both faults are reported,
  // joined by ", ".
  RetryPolicy neither = NewRetryPolicyWithOptionsNoDefault({});
  RetryPolicy unlimited_ec = DefaultRetryPolicy(runtime_);
  // Setting the field directly makes the EC policy unlimited, so only the EC check fails.
  unlimited_ec.maximum_number_attempts = 0;
  RetryPolicy unlimited_both = EventuallyConsistentRetryPolicy(
      NewRetryPolicyWithOptions(
          {ReplaceWithValuesFromRetryPolicy(DefaultRetryPolicyWithoutEventualConsistency(runtime_)),
           WithMaximumNumberAttempts(0)},
          runtime_),
      runtime_);
  // Here the fallback was also built with zero attempts, so both checks fail, with the EC message
  // first.
  unlimited_both.maximum_number_attempts = 0;
  const struct {
    const char* name;
    RetryPolicy policy;
    std::string want;
  } kCases[] = {
      {"no should-retry", no_should, "ShouldRetryOperation may not be nil"},
      {"empty", neither, "ShouldRetryOperation may not be nil, NextDuration may not be nil"},
      {"unlimited ec", unlimited_ec, kEc},
      {"unlimited both", unlimited_both, kEc + ", " + kNonEc},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(ValidateRetryPolicy(c.policy), HasError(c.want));
  }
  EXPECT_THAT(ValidateRetryPolicy(DefaultRetryPolicy(runtime_)), IsOk());
}

TEST_F(RetryPolicyTest, ChoiceFollowsTheWindow) {
  const RetryPolicy policy = DefaultRetryPolicy(runtime_);
  const auto now = clock_.Now();
  const struct {
    const char* name;
    std::optional<std::chrono::system_clock::time_point> end;
    uint32_t want_attempts;
    bool want_end;
    double want_factor;
    bool want_ec_errors_retried;
  } kCases[] = {
      {"no window", std::nullopt, 8, false, 1.0, false},
      {"past window", now - 1s, 8, false, 1.0, false},
      {"window shorter than default retries", now + 60s, 8, true, 1.0, true},
      {"long window", now + 481048ms, 9, true, 2.0, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case sets the window on the shared context, which determine_policy_to_use reads through
    // the runtime.
    ASSERT_THAT(ec_->SetEndOfWindow(c.end), IsOk());
    const PolicyChoice choice = policy.determine_policy_to_use(policy);
    EXPECT_EQ(choice.policy.maximum_number_attempts, c.want_attempts);
    EXPECT_EQ(choice.end_of_window.has_value(), c.want_end);
    EXPECT_DOUBLE_EQ(choice.backoff_scaling_factor, c.want_factor);
    const KivOperationResponse not_found{.response = std::make_shared<FakeResponse>(404),
                                         .error = ServiceErrorOf(404, "NotAuthorizedOrNotFound"),
                                         .end_of_window_time = choice.end_of_window};
    EXPECT_EQ(choice.policy.should_retry_operation(not_found), c.want_ec_errors_retried);
  }
}

// File mode without a file name leaves the process with no context: no window is ever in
// effect, so the eventually-consistent policy behaves as its fallback.
TEST_F(RetryPolicyTest, WithoutAContextThereIsNoWindow) {
  const RetryRuntime no_context{.random = &random_, .clock = &clock_, .ec = nullptr};
  const RetryPolicy policy = DefaultRetryPolicy(no_context);
  const PolicyChoice choice = policy.determine_policy_to_use(policy);
  EXPECT_EQ(choice.policy.maximum_number_attempts, 8u);
  EXPECT_EQ(choice.end_of_window, std::nullopt);
  EXPECT_DOUBLE_EQ(choice.backoff_scaling_factor, 1.0);
  const KivOperationResponse not_found{.response = std::make_shared<FakeResponse>(404),
                                       .error = ServiceErrorOf(404, "NotAuthorizedOrNotFound")};
  // Without a window, neither the EC policy itself nor its choice retries a not-found error.
  EXPECT_FALSE(policy.should_retry_operation(not_found));
  EXPECT_FALSE(choice.policy.should_retry_operation(not_found));
  const KivOperationResponse unavailable{.response = std::make_shared<FakeResponse>(503),
                                         .error = ServiceErrorOf(503, "")};
  // Errors that are retryable by default are still retried by the fallback.
  EXPECT_TRUE(choice.policy.should_retry_operation(unavailable));
  // ReturnSamePolicy with a null context reports no window either.
  EXPECT_EQ(ReturnSamePolicy(policy, nullptr).end_of_window, std::nullopt);
}

}  // namespace
}  // namespace senlo::common::retry
