#pragma once

// A count-based circuit breaker. Closed, it lets every call through and counts outcomes per
// period; when the trip decision says so it opens and refuses calls until its timeout passes;
// then, half-open, it lets a limited number of trial calls through: as many successes close it,
// one failure opens it again.
//
//   breaker::CircuitBreaker cb({.name = "svc", .timeout = 30s}, clock);
//   Result<Response> r = cb.Execute([&] { return Send(request); });
//
// Thread-safe. The three settings functions run under the breaker's lock: they must not call
// back into the breaker.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/mutex.h"

namespace senlo::breaker {

enum class State { kClosed = 0, kHalfOpen = 1, kOpen = 2 };

// "closed", "half-open", "open", or "unknown state: N".
std::string StateString(State state);

// The refusal texts of Execute.
inline constexpr std::string_view kErrOpenState = "circuit breaker is open";
inline constexpr std::string_view kErrTooManyRequests = "too many requests";

// Outcomes of the current generation (a closed period, an open spell or a half-open trial).
struct Counts {
  uint32_t requests = 0;
  uint32_t total_successes = 0;
  uint32_t total_failures = 0;
  uint32_t consecutive_successes = 0;
  uint32_t consecutive_failures = 0;
};

struct Settings {
  std::string name;
  // Trial calls admitted while half-open; 0 means 1.
  uint32_t max_requests = 0;
  // Length of a closed counting period, after which the counts restart; 0 or less: never.
  std::chrono::nanoseconds interval{0};
  // How long the breaker stays open; 0 or less means 60 seconds.
  std::chrono::nanoseconds timeout{0};
  // Asked after each failure while closed; empty means "more than 5 consecutive failures".
  std::function<bool(const Counts&)> ready_to_trip;
  // Told about every change of state.
  std::function<void(std::string_view name, State from, State to)> on_state_change;
  // Classifies the error a call returned (null: none); empty means "success when no error".
  std::function<bool(const Error* error)> is_successful;
};

class CircuitBreaker {
 public:
  // `clock` must outlive the breaker.
  CircuitBreaker(Settings settings, const platform::Clock& clock);

  const std::string& Name() const { return settings_.name; }
  breaker::State State() SENLO_EXCLUDES(mu_);
  breaker::Counts Counts() SENLO_EXCLUDES(mu_);

  // Runs `fn` (returning a Result) and records its outcome, or refuses without running it with
  // the error kErrOpenState or kErrTooManyRequests. An exception from `fn` counts as a failure
  // and propagates.
  template <class F>
  auto Execute(F&& fn) -> decltype(fn()) {
    Result<uint64_t> generation = BeforeRequest();
    if (!generation) return std::unexpected(std::move(generation.error()));
    try {
      auto result = std::forward<F>(fn)();
      AfterRequest(*generation, result.has_value() ? nullptr : &result.error());
      return result;
    } catch (...) {
      const Error fault("panic");
      AfterRequest(*generation, &fault, /*fault=*/true);
      throw;
    }
  }

 private:
  // The generation admitted, or the refusal.
  [[nodiscard]] Result<uint64_t> BeforeRequest() SENLO_EXCLUDES(mu_);
  void AfterRequest(uint64_t generation, const Error* error, bool fault = false) SENLO_EXCLUDES(mu_);
  // Moves time-driven transitions forward; returns the current state.
  breaker::State CurrentStateLocked(std::chrono::steady_clock::time_point now) SENLO_REQUIRES(mu_);
  void SetStateLocked(breaker::State state, std::chrono::steady_clock::time_point now) SENLO_REQUIRES(mu_);
  void NewGenerationLocked(std::chrono::steady_clock::time_point now) SENLO_REQUIRES(mu_);
  void OnSuccessLocked(breaker::State state, std::chrono::steady_clock::time_point now) SENLO_REQUIRES(mu_);
  void OnFailureLocked(breaker::State state, std::chrono::steady_clock::time_point now) SENLO_REQUIRES(mu_);

  Settings settings_;  // Defaults filled in by the constructor.
  const platform::Clock& clock_;
  platform::Mutex mu_;  // Leaf lock apart from the settings callbacks run under it.
  breaker::State state_ SENLO_GUARDED_BY(mu_) = breaker::State::kClosed;
  uint64_t generation_ SENLO_GUARDED_BY(mu_) = 0;
  breaker::Counts counts_ SENLO_GUARDED_BY(mu_);
  // End of the current closed period or open spell; unset (epoch) means none.
  std::chrono::steady_clock::time_point expiry_ SENLO_GUARDED_BY(mu_){};
};

}  // namespace senlo::breaker
