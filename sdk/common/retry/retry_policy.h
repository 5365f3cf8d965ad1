#pragma once

// Retry policies: how many attempts a library call gets, which outcomes deserve another attempt
// and how long to wait in between. Policies are plain values, copied freely.
//
//   RetryPolicy policy = DefaultRetryPolicy();             // 9 attempts, eventually consistent.
//   RetryPolicy custom = NewRetryPolicyWithOptions({WithMaximumNumberAttempts(3)});

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/random.h"
#include "sdk/common/retry/ec_context.h"

namespace senlo::common::retry {

// What the policies see of an operation's response.
class OperationResponse {
 public:
  virtual ~OperationResponse() = default;
  // Status of the HTTP response the attempt received; none when none arrived.
  virtual std::optional<int> HTTPStatusCode() const = 0;
};

// The outcome of one attempt, as the policy functions see it.
struct KivOperationResponse {
  std::shared_ptr<const OperationResponse> response;  // May be null.
  std::optional<Error> error;
  uint32_t attempt_number = 1;  // 1 for the first attempt.
  std::optional<std::chrono::system_clock::time_point> end_of_window_time;
  double backoff_scaling_factor = 1.0;
  std::chrono::system_clock::time_point initial_attempt_time;
};

struct RetryPolicy;

// The policy for one call, the end of the eventual-consistency window and the backoff scaling.
struct PolicyChoice;

struct RetryPolicy {
  uint32_t maximum_number_attempts = 0;  // The first included; 0 means no limit.
  std::function<bool(const KivOperationResponse&)> should_retry_operation;
  std::function<std::chrono::nanoseconds(const KivOperationResponse&)> next_duration;
  double min_sleep_between = 0;  // Seconds.
  double max_sleep_between = 0;  // Seconds.
  double exponential_backoff_base = 0;
  std::function<PolicyChoice(const RetryPolicy&)> determine_policy_to_use;
  // Set only in eventually-consistent policies: the policy they fall back to.
  std::shared_ptr<const RetryPolicy> non_eventually_consistent_policy;
  double maximum_cumulative_backoff_without_jitter = 0;  // Seconds; bounds unlimited attempts.

  // "{MaximumNumberAttempts=8, MinSleepBetween=0, MaxSleepBetween=30, ...}".
  std::string String() const;
  // Sum of the waits without jitter that the policy's attempts can take.
  std::chrono::nanoseconds GetMaximumCumulativeBackoffWithoutJitter() const;
};

struct PolicyChoice {
  RetryPolicy policy;
  std::optional<std::chrono::system_clock::time_point> end_of_window;
  double backoff_scaling_factor = 1.0;
};

// What the standard policies draw on.
struct RetryRuntime {
  platform::Random* random = nullptr;  // Jitter.
  const platform::Clock* clock = nullptr;
  const EventuallyConsistentContext* ec = nullptr;  // Null: no window ever.
};
// The process platform's random source and clock, and ProcessEcContext().
RetryRuntime DefaultRetryRuntime();

using RetryPolicyOption = std::function<void(RetryPolicy&)>;

RetryPolicyOption WithMaximumNumberAttempts(uint32_t attempts);
RetryPolicyOption WithShouldRetryOperation(std::function<bool(const KivOperationResponse&)> f);
RetryPolicyOption WithNextDuration(std::function<std::chrono::nanoseconds(const KivOperationResponse&)> f);
// Stored as whole seconds.
RetryPolicyOption WithMinSleepBetween(std::chrono::nanoseconds d);
RetryPolicyOption WithMaxSleepBetween(std::chrono::nanoseconds d);
RetryPolicyOption WithExponentialBackoffBase(double base);
RetryPolicyOption WithDeterminePolicyToUse(std::function<PolicyChoice(const RetryPolicy&)> f);
// Stores the last policy of p's chain of fallbacks.
RetryPolicyOption WithNonEventuallyConsistentPolicy(const RetryPolicy& p);
RetryPolicyOption ReplaceWithValuesFromRetryPolicy(const RetryPolicy& source);
RetryPolicyOption WithEventualConsistency(RetryRuntime runtime = DefaultRetryRuntime());

RetryPolicy NoRetryPolicy();
RetryPolicy DefaultRetryPolicyWithoutEventualConsistency(RetryRuntime runtime = DefaultRetryRuntime());
// p unchanged when it already has a fallback.
RetryPolicy EventuallyConsistentRetryPolicy(const RetryPolicy& p, RetryRuntime runtime = DefaultRetryRuntime());
RetryPolicy DefaultRetryPolicy(RetryRuntime runtime = DefaultRetryRuntime());
// From DefaultRetryPolicyWithoutEventualConsistency() made eventually consistent, then `options`.
RetryPolicy NewRetryPolicyWithOptions(const std::vector<RetryPolicyOption>& options,
                                      RetryRuntime runtime = DefaultRetryRuntime());
// From an empty policy.
RetryPolicy NewRetryPolicyWithOptionsNoDefault(const std::vector<RetryPolicyOption>& options);

// The policy itself, the current end of the window and factor 1.
PolicyChoice ReturnSamePolicy(const RetryPolicy& policy, const EventuallyConsistentContext* ec);

// The joined validation messages, or none.
[[nodiscard]] Result<void> ValidateRetryPolicy(const RetryPolicy& policy);

// Backoff without jitter of attempt n, in seconds: min(max, max(min, base^(n-1))).
double BackoffWithoutJitter(const RetryPolicy& policy, uint32_t attempt);

}  // namespace senlo::common::retry
