/*
 * Builds retry policies and computes their waits. A plain policy backs off as base^(n-1) clamped
 * to its min and max, plus jitter. An eventually consistent (EC) policy keeps a plain fallback
 * and, for each call, DeterminePolicyToUse chooses between them from the window in the
 * EventuallyConsistentContext. Options are functions applied to a policy in order, so a later
 * option overrides an earlier one. NewRetryPolicyWithOptions starts from the default EC policy,
 * and ValidateRetryPolicy checks what the retry loop depends on.
 */
#include "sdk/common/retry/retry_policy.h"

#include <algorithm>
#include <cmath>

#include "platform/gofmt/sprintf.h"
#include "platform/platform.h"
#include "sdk/common/retry/classification.h"
#include "sdk/common/retry/sdk_log.h"

namespace senlo::common::retry {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

constexpr uint32_t kDefaultMaxAttempts = 8;
constexpr double kDefaultMaxSleep = 30;
constexpr double kDefaultBase = 2.0;
constexpr uint32_t kEcMaxAttempts = 9;
constexpr double kEcMaxSleep = 45;
constexpr double kEcBase = 3.52;

// Example: base 2 and attempt 4 give 8, while attempt 6 gives 32, clamped to a max of 30.
double Backoff(double min, double max, double base, uint32_t attempt) {
  return std::min(max, std::max(min, std::pow(base, static_cast<double>(attempt) - 1)));
}

// Seconds plus jitter, truncated to whole milliseconds.
nanoseconds WithJitter(double seconds_value, platform::Random& random) {
  // Adds random.Float64() seconds, then truncates to milliseconds. Example: 8 + 0.2345 gives 8234
  // ms.
  return milliseconds(static_cast<int64_t>((seconds_value + random.Float64()) * 1000));
}

double EcBackoff(const RetryPolicy& fallback, uint32_t attempt, double factor) {
  // The EC curve scaled by factor, never below the fallback's own wait. Example: attempt 2 with
  // factor 0.1 gives 0.352, but the default fallback gives 2, so the result is 2.
  const double e = Backoff(0, kEcMaxSleep, kEcBase, attempt) * factor;
  return std::max(e, BackoffWithoutJitter(fallback, attempt));
}

// Sums the waits between attempts, so there is one fewer wait than attempts, each truncated to
// whole seconds. With unlimited attempts it uses the configured bound instead. Default fallback of
// 8 attempts: 1+2+4+8+16+30+30 = 91 s.
nanoseconds PlainCumulative(const RetryPolicy& p) {
  if (p.maximum_number_attempts == 0) {
    return seconds(static_cast<int64_t>(p.maximum_cumulative_backoff_without_jitter));
  }
  nanoseconds sum{0};
  for (uint32_t n = 1; n < p.maximum_number_attempts; ++n) {
    sum += seconds(static_cast<int64_t>(BackoffWithoutJitter(p, n)));
  }
  return sum;
}

// Requires a fallback. The sum uses factor 1 in milliseconds. The default EC policy of 9 attempts
// gives 1+3.52+12.39+43.61+4×45, about 240.5 s.
nanoseconds EcCumulative(const RetryPolicy& p) {
  if (p.maximum_number_attempts == 0) {
    return seconds(static_cast<int64_t>(p.maximum_cumulative_backoff_without_jitter));
  }
  nanoseconds sum{0};
  for (uint32_t n = 1; n < p.maximum_number_attempts; ++n) {
    sum += milliseconds(static_cast<int64_t>(EcBackoff(*p.non_eventually_consistent_policy, n, 1.0) * 1000));
  }
  return sum;
}

std::optional<system_clock::time_point> EndOfWindow(const EventuallyConsistentContext* ec) {
  return ec == nullptr ? std::nullopt : ec->GetEndOfWindow();
}

// Eventually-consistent policies pick their timing for each call from the window.
PolicyChoice DeterminePolicyToUse(const RetryPolicy& policy, RetryRuntime runtime) {
  // A policy without a fallback is not EC and is used as is.
  if (!policy.non_eventually_consistent_policy) return ReturnSamePolicy(policy, runtime.ec);
  const RetryPolicy& fallback = *policy.non_eventually_consistent_policy;
  // The context's clock is preferred. Without a context, runtime.clock must be set.
  const system_clock::time_point now = runtime.ec ? runtime.ec->Now() : runtime.clock->Now();
  const std::optional<system_clock::time_point> end = EndOfWindow(runtime.ec);
  if (!end) {
    LogDebug("Use default timing and strategy, no EC window set");
    return {fallback, std::nullopt, 1.0};
  }
  if (*end <= now) {
    LogDebug("Use default timing and strategy, end of EC window is in the past");
    return {fallback, std::nullopt, 1.0};
  }
  const nanoseconds to_end = std::chrono::duration_cast<nanoseconds>(*end - now);
  const nanoseconds fallback_sum = PlainCumulative(fallback);
  LogDebug(gofmt::Sprintf("durationToEndOfWindow = %v, maxCumulativeBackoffWithoutJitter = %v", to_end, fallback_sum));
  // Example: the default fallback needs 91 s, so a window ending in 60 s takes this branch. The
  // fallback's timing is used, but its retry test is replaced with the EC-aware one.
  if (fallback_sum >= to_end) {
    LogDebug("Use default timing, end of EC window is sooner than default retries");
    const RetryRuntime rt = runtime;
    // The defaults this starts from are fully overwritten by the fallback before the retry test is
    // replaced.
    RetryPolicy chosen = NewRetryPolicyWithOptions(
        {ReplaceWithValuesFromRetryPolicy(fallback), WithShouldRetryOperation([rt](const KivOperationResponse& r) {
           return EventuallyConsistentShouldRetryOperation(r, rt.ec ? rt.ec->Now() : rt.clock->Now());
         })},
        runtime);
    return {std::move(chosen), end, 1.0};
  }
  const nanoseconds ec_sum = EcCumulative(policy);
  // Example: 481 s left against about 240.5 s of EC backoff gives a factor near 2, so EC waits
  // roughly double. EcBackoff still keeps them at or above the fallback's.
  const double factor = std::chrono::duration<double>(to_end) / std::chrono::duration<double>(ec_sum);
  LogDebug(gofmt::Sprintf(
      "Use eventually consistent timing, durationToEndOfWindow = %v, maximumCumulativeBackoffWithoutJitter = %v, "
      "backoffScalingFactor = %.2f",
      to_end, ec_sum, factor));
  return {policy, end, factor};
}

}  // namespace

double BackoffWithoutJitter(const RetryPolicy& policy, uint32_t attempt) {
  return Backoff(policy.min_sleep_between, policy.max_sleep_between, policy.exponential_backoff_base, attempt);
}

std::string RetryPolicy::String() const {
  return gofmt::Sprintf(
      "{MaximumNumberAttempts=%v, MinSleepBetween=%v, MaxSleepBetween=%v, ExponentialBackoffBase=%v, "
      "NonEventuallyConsistentPolicy=%v}",
      maximum_number_attempts, min_sleep_between, max_sleep_between, exponential_backoff_base,
      non_eventually_consistent_policy ? non_eventually_consistent_policy->String() : std::string("<nil>"));
}

nanoseconds RetryPolicy::GetMaximumCumulativeBackoffWithoutJitter() const {
  // Uses the EC sum when a fallback is set, otherwise the plain sum.
  return non_eventually_consistent_policy ? EcCumulative(*this) : PlainCumulative(*this);
}

RetryRuntime DefaultRetryRuntime() {
  const platform::Platform& process = platform::Platform::Process();
  return {.random = &process.random, .clock = &process.clock, .ec = ProcessEcContext()};
}

PolicyChoice ReturnSamePolicy(const RetryPolicy& policy, const EventuallyConsistentContext* ec) {
  // Factor 1, but the current window end is still passed on for the retry test to see.
  return {policy, EndOfWindow(ec), 1.0};
}

RetryPolicyOption WithMaximumNumberAttempts(uint32_t attempts) {
  return [attempts](RetryPolicy& p) { p.maximum_number_attempts = attempts; };
}
RetryPolicyOption WithShouldRetryOperation(std::function<bool(const KivOperationResponse&)> f) {
  return [f = std::move(f)](RetryPolicy& p) { p.should_retry_operation = f; };
}
RetryPolicyOption WithNextDuration(std::function<nanoseconds(const KivOperationResponse&)> f) {
  return [f = std::move(f)](RetryPolicy& p) { p.next_duration = f; };
}
RetryPolicyOption WithMinSleepBetween(nanoseconds d) {
  // Integer division keeps whole seconds only: 1500 ms is stored as 1.
  return [d](RetryPolicy& p) { p.min_sleep_between = static_cast<double>(d / seconds(1)); };
}
RetryPolicyOption WithMaxSleepBetween(nanoseconds d) {
  return [d](RetryPolicy& p) { p.max_sleep_between = static_cast<double>(d / seconds(1)); };
}
RetryPolicyOption WithExponentialBackoffBase(double base) {
  return [base](RetryPolicy& p) { p.exponential_backoff_base = base; };
}
RetryPolicyOption WithDeterminePolicyToUse(std::function<PolicyChoice(const RetryPolicy&)> f) {
  return [f = std::move(f)](RetryPolicy& p) { p.determine_policy_to_use = f; };
}
RetryPolicyOption WithNonEventuallyConsistentPolicy(const RetryPolicy& policy) {
  // Walks to the end of the fallback chain, so the stored fallback never has one of its own. A
  // single copy is shared by every policy this option is applied to.
  const RetryPolicy* last = &policy;
  while (last->non_eventually_consistent_policy) last = last->non_eventually_consistent_policy.get();
  auto stored = std::make_shared<const RetryPolicy>(*last);
  return [stored](RetryPolicy& p) { p.non_eventually_consistent_policy = stored; };
}
RetryPolicyOption ReplaceWithValuesFromRetryPolicy(const RetryPolicy& source) {
  // Overwrites every field, so options applied before it are lost.
  return [source](RetryPolicy& p) { p = source; };
}
RetryPolicyOption WithEventualConsistency(RetryRuntime runtime) {
  return [runtime](RetryPolicy& p) {
    // Makes p the fallback of a new EC policy while keeping p's cumulative bound. A policy that is
    // already EC is left unchanged.
    const double cumulative = p.maximum_cumulative_backoff_without_jitter;
    p = EventuallyConsistentRetryPolicy(p, runtime);
    p.maximum_cumulative_backoff_without_jitter = cumulative;
  };
}

RetryPolicy NoRetryPolicy() {
  // A single attempt that never asks for a retry and never waits.
  return {.maximum_number_attempts = 1,
          .should_retry_operation = [](const KivOperationResponse&) { return false; },
          .next_duration = [](const KivOperationResponse&) { return nanoseconds(0); },
          .determine_policy_to_use = [](const RetryPolicy& p) { return ReturnSamePolicy(p, ProcessEcContext()); }};
}

RetryPolicy DefaultRetryPolicyWithoutEventualConsistency(RetryRuntime runtime) {
  platform::Random* random = runtime.random;
  const EventuallyConsistentContext* ec = runtime.ec;
  return {.maximum_number_attempts = kDefaultMaxAttempts,
          .should_retry_operation = DefaultShouldRetryOperation,
          .next_duration =
              [random](const KivOperationResponse& r) {
                // Computed from the default constants, not the policy's fields. Options that
                // change the min, max or base alter BackoffWithoutJitter and the cumulative sums,
                // not these waits. random must outlive the policy.
                return WithJitter(Backoff(0, kDefaultMaxSleep, kDefaultBase, r.attempt_number), *random);
              },
          .min_sleep_between = 0,
          .max_sleep_between = kDefaultMaxSleep,
          .exponential_backoff_base = kDefaultBase,
          .determine_policy_to_use = [ec](const RetryPolicy& p) { return ReturnSamePolicy(p, ec); }};
}

RetryPolicy EventuallyConsistentRetryPolicy(const RetryPolicy& p, RetryRuntime runtime) {
  // The original p becomes the fallback, and the EC wait is never shorter than the wait p would
  // use.
  if (p.non_eventually_consistent_policy) return p;
  auto fallback = std::make_shared<const RetryPolicy>(p);
  platform::Random* random = runtime.random;
  return {
      .maximum_number_attempts = kEcMaxAttempts,
      .should_retry_operation =
          [runtime](const KivOperationResponse& r) {
            // runtime is captured by value, so its pointers must outlive every copy of the policy.
            return EventuallyConsistentShouldRetryOperation(r, runtime.ec ? runtime.ec->Now() : runtime.clock->Now());
          },
      .next_duration =
          [fallback, random](const KivOperationResponse& r) {
            const double sleep = EcBackoff(*fallback, r.attempt_number, r.backoff_scaling_factor);
            const nanoseconds wait = WithJitter(sleep, *random);
            LogDebug(gofmt::Sprintf(
                "EventuallyConsistentRetryPolicy.NextDuration for attempt %v: sleepTime = %.1fs, nextDuration = %v",
                r.attempt_number, sleep, wait));
            return wait;
          },
      .min_sleep_between = 0,
      .max_sleep_between = kEcMaxSleep,
      .exponential_backoff_base = kEcBase,
      .determine_policy_to_use = [runtime](const RetryPolicy& policy) { return DeterminePolicyToUse(policy, runtime); },
      .non_eventually_consistent_policy = fallback,
      .maximum_cumulative_backoff_without_jitter = p.maximum_cumulative_backoff_without_jitter};
}

RetryPolicy DefaultRetryPolicy(RetryRuntime runtime) {
  // Starts from the EC default, overwrites it with the plain default, then makes that plain policy
  // EC again: 9 attempts with an 8-attempt fallback.
  return NewRetryPolicyWithOptions(
      {ReplaceWithValuesFromRetryPolicy(DefaultRetryPolicyWithoutEventualConsistency(runtime)),
       WithEventualConsistency(runtime)},
      runtime);
}

RetryPolicy NewRetryPolicyWithOptions(const std::vector<RetryPolicyOption>& options, RetryRuntime runtime) {
  RetryPolicy policy = EventuallyConsistentRetryPolicy(DefaultRetryPolicyWithoutEventualConsistency(runtime), runtime);
  for (const RetryPolicyOption& option : options) option(policy);
  // Options may clear determine_policy_to_use, and Retry and RunAttempts call it, so it is
  // restored here.
  if (!policy.determine_policy_to_use) {
    const EventuallyConsistentContext* ec = runtime.ec;
    policy.determine_policy_to_use = [ec](const RetryPolicy& p) { return ReturnSamePolicy(p, ec); };
  }
  return policy;
}

RetryPolicy NewRetryPolicyWithOptionsNoDefault(const std::vector<RetryPolicyOption>& options) {
  // Unless options set should_retry_operation and next_duration, validation rejects the result.
  RetryPolicy policy;
  for (const RetryPolicyOption& option : options) option(policy);
  if (!policy.determine_policy_to_use) {
    policy.determine_policy_to_use = [](const RetryPolicy& p) { return ReturnSamePolicy(p, ProcessEcContext()); };
  }
  return policy;
}

// Collects every problem rather than stopping at the first, and joins the messages with ", ".
Result<void> ValidateRetryPolicy(const RetryPolicy& policy) {
  std::vector<std::string> messages;
  if (!policy.should_retry_operation) messages.emplace_back("ShouldRetryOperation may not be nil");
  if (!policy.next_duration) messages.emplace_back("NextDuration may not be nil");
  if (policy.non_eventually_consistent_policy) {
    // With unlimited attempts, only the cumulative bound limits the EC sums, so it must be
    // positive at both levels.
    if (policy.maximum_number_attempts == 0 && policy.maximum_cumulative_backoff_without_jitter <= 0) {
      messages.emplace_back(
          "If eventual consistency is handled, and the MaximumNumberAttempts of the EC retry policy is 0 (unlimited "
          "attempts), then the MaximumCumulativeBackoffWithoutJitter of the EC retry policy must be positive; used "
          "WithUnlimitedAttempts instead");
    }
    const RetryPolicy& fallback = *policy.non_eventually_consistent_policy;
    if (fallback.maximum_number_attempts == 0 && fallback.maximum_cumulative_backoff_without_jitter <= 0) {
      messages.emplace_back(
          "If eventual consistency is handled, and the MaximumNumberAttempts of the non-EC retry policy is 0 "
          "(unlimited attempts), then the MaximumCumulativeBackoffWithoutJitter of the non-EC retry policy must be "
          "positive; used WithUnlimitedAttempts instead");
    }
  }
  if (messages.empty()) return {};
  std::string joined;
  for (const std::string& m : messages) {
    if (!joined.empty()) joined += ", ";
    joined += m;
  }
  return Fail(std::move(joined));
}

}  // namespace senlo::common::retry
