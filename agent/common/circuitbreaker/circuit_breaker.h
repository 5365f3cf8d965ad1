#pragma once

// The agent's own circuit breaker: while a wrapped operation keeps failing it opens and rejects
// calls at once for a cool-down period, then lets a few trial calls through and closes again when
// they succeed.
//
//   auto breaker = NewCircuitBreaker("telemetryPost", {.timeout = 30min}, clock, random);
//   Result<void> done = breaker->Execute([&]() -> Result<void> { return Post(); });
//
// Transitions are lazy: they happen when an operation looks at the state, never on a timer.
// A value the request produces travels through the caller's captures; a rejected request is not
// run. Thread-safe; the lock is never held while the request runs.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/mutex.h"
#include "platform/random.h"

namespace senlo::circuitbreaker {

enum class State : int { kClosed = 0, kHalfOpen = 1, kOpen = 2 };

// "closed", "halfOpen", "open", or "unknown state: N" for any other value.
std::string String(State state);

// The counters of one generation.
struct Counts {
  uint32_t requests = 0;  // Calls admitted.
  uint32_t total_successes = 0;
  uint32_t total_failures = 0;
  uint32_t consecutive_successes = 0;
  uint32_t consecutive_failures = 0;

  void OnRequest() { ++requests; }
  void OnSuccess();
  void OnFailure();
  void Clear() { *this = Counts{}; }
  friend bool operator==(const Counts&, const Counts&) = default;
};

enum class Jitter { kEnabled, kDisabled };

inline constexpr std::chrono::seconds kDefaultTimeout{60};

struct Settings {
  uint32_t max_requests = 0;             // Calls admitted while half-open and successes needed
                                         // there to close; 0 means 1.
  std::chrono::nanoseconds interval{0};  // Closed-state period after which counts start afresh;
                                         // 0 or less means never.
  std::chrono::nanoseconds timeout{0};   // How long open lasts before a trial; 0 or less: 60 s.
  // Asked after each failure while closed whether to open; absent: more than 5 consecutive
  // failures. Called with the breaker's lock held: it must not call back into the breaker.
  std::function<bool(const Counts&)> ready_to_trip;
  // Lets each completed call set the next open period from its error (null on success); a
  // result of 0 or less means 60 s. Called without the lock.
  std::function<std::chrono::nanoseconds(const Error* error)> set_timeout_on_result;
  // Told of every state change, with the lock held.
  std::function<void(std::string_view name, State from, State to)> on_state_change;
  Jitter jitter = Jitter::kEnabled;  // Enabled: the open period lasts 0 to 59 extra seconds.
};

class CircuitBreaker {
 public:
  // `clock` and `random` must outlive the breaker. Starts closed, in its first generation.
  CircuitBreaker(std::string name, Settings settings, platform::Clock& clock, platform::Random& random);
  CircuitBreaker(const CircuitBreaker&) = delete;
  CircuitBreaker& operator=(const CircuitBreaker&) = delete;

  const std::string& Name() const { return name_; }
  // The state now, after any transition that is due.
  circuitbreaker::State State() SENLO_EXCLUDES(mu_);
  // The counters of the current generation, after any transition that is due.
  circuitbreaker::Counts Counts() SENLO_EXCLUDES(mu_);

  // Runs `request` (callable as Result<void>()) unless the breaker rejects it, and returns its
  // outcome unchanged, or the rejection. A request that throws is recorded as a failure and
  // logged with a stack trace, and the exception propagates.
  template <class F>
  [[nodiscard]] Result<void> Execute(F&& request) SENLO_EXCLUDES(mu_) {
    Result<uint64_t> generation = BeforeRequest();
    if (!generation) return Fail(std::move(generation.error()));
    Result<void> outcome;
    try {
      outcome = std::forward<F>(request)();
    } catch (...) {
      OnFault(*generation, std::current_exception());
      throw;
    }
    AfterRequest(*generation, outcome);
    return outcome;
  }

  // "circuitbreaker:[name] is open, last err:..., next attempt at:YYYY/MM/DD hh:mm:ss" (local time).
  Error OpenError() const SENLO_EXCLUDES(mu_);

 private:
  struct Expiry {
    std::chrono::steady_clock::time_point at;    // For comparisons.
    std::chrono::system_clock::time_point wall;  // For messages.
  };

  [[nodiscard]] Result<uint64_t> BeforeRequest() SENLO_EXCLUDES(mu_);
  void AfterRequest(uint64_t generation, const Result<void>& outcome) SENLO_EXCLUDES(mu_);
  void OnFault(uint64_t generation, const std::exception_ptr& fault) SENLO_EXCLUDES(mu_);

  void RecordLocked(uint64_t generation, bool success) SENLO_REQUIRES(mu_);
  circuitbreaker::State CurrentStateLocked() SENLO_REQUIRES(mu_);
  void SetStateLocked(circuitbreaker::State state) SENLO_REQUIRES(mu_);
  void NewGenerationLocked() SENLO_REQUIRES(mu_);
  std::string ExpiryTextLocked() const SENLO_REQUIRES(mu_);
  Error OpenErrorLocked() const SENLO_REQUIRES(mu_);

  const std::string name_;
  const uint32_t max_requests_;
  const std::chrono::nanoseconds interval_;
  const std::function<bool(const circuitbreaker::Counts&)> ready_to_trip_;
  const std::function<std::chrono::nanoseconds(const Error*)> set_timeout_on_result_;
  const std::function<void(std::string_view, circuitbreaker::State, circuitbreaker::State)> on_state_change_;
  const Jitter jitter_;
  platform::Clock& clock_;
  platform::Random& random_;

  mutable platform::Mutex mu_;  // Held only around bookkeeping, never while a request runs.
  std::chrono::nanoseconds timeout_ SENLO_GUARDED_BY(mu_);
  circuitbreaker::State state_ SENLO_GUARDED_BY(mu_) = circuitbreaker::State::kClosed;
  uint64_t generation_ SENLO_GUARDED_BY(mu_) = 0;
  circuitbreaker::Counts counts_ SENLO_GUARDED_BY(mu_);
  std::optional<Expiry> expiry_ SENLO_GUARDED_BY(mu_);
  std::optional<Error> last_err_ SENLO_GUARDED_BY(mu_);
};

// Builds a closed breaker; see Settings for the defaults of zero or absent settings.
std::unique_ptr<CircuitBreaker> NewCircuitBreaker(std::string name, Settings settings, platform::Clock& clock,
                                                  platform::Random& random);

}  // namespace senlo::circuitbreaker
