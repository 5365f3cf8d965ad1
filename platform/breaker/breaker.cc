/*
 * Implements a three-state circuit breaker in which one mutex guards all state. Callers pair
 * BeforeRequest, which either refuses or returns the current generation, with AfterRequest, which
 * counts a success or failure only while that generation is still current. Each public call first
 * runs CurrentStateLocked, which, once expiry_ has passed, starts a fresh counting period when
 * Closed and moves Open to HalfOpen. Each state change or new period bumps the generation and
 * clears the counts. Closed trips to Open when ready_to_trip agrees, any failure in HalfOpen
 * reopens the breaker, and max_requests consecutive successes in HalfOpen close it.
 */
#include "platform/breaker/breaker.h"

#include "platform/gofmt/sprintf.h"

namespace senlo::breaker {

using std::chrono::steady_clock;

namespace {

constexpr std::chrono::seconds kDefaultTimeout(60);
constexpr uint32_t kDefaultTripFailures = 5;

}  // namespace

std::string StateString(State state) {
  switch (state) {
    case State::kClosed:
      return "closed";
    case State::kHalfOpen:
      return "half-open";
    case State::kOpen:
      return "open";
  }
  return gofmt::Sprintf("unknown state: %d", static_cast<int>(state));
}

CircuitBreaker::CircuitBreaker(Settings settings, const platform::Clock& clock)
    : settings_(std::move(settings)), clock_(clock) {
  // Zero becomes 1, so a half-open breaker admits at least one probe. Under the default trip rule,
  // six consecutive failures open the breaker, because the test is strictly greater than 5.
  if (settings_.max_requests == 0) settings_.max_requests = 1;
  if (settings_.interval.count() < 0) settings_.interval = {};
  if (settings_.timeout.count() <= 0) settings_.timeout = kDefaultTimeout;
  if (!settings_.ready_to_trip) {
    settings_.ready_to_trip = [](const breaker::Counts& c) { return c.consecutive_failures > kDefaultTripFailures; };
  }
  if (!settings_.is_successful) settings_.is_successful = [](const Error* error) { return error == nullptr; };
  platform::MutexLock lock(mu_);
  NewGenerationLocked(clock_.Monotonic());
}

State CircuitBreaker::State() {
  platform::MutexLock lock(mu_);
  return CurrentStateLocked(clock_.Monotonic());
}

Counts CircuitBreaker::Counts() {
  platform::MutexLock lock(mu_);
  CurrentStateLocked(clock_.Monotonic());
  return counts_;
}

Result<uint64_t> CircuitBreaker::BeforeRequest() {
  platform::MutexLock lock(mu_);
  const breaker::State state = CurrentStateLocked(clock_.Monotonic());
  if (state == State::kOpen) return Fail(std::string(kErrOpenState));
  // In half-open, requests beyond max_requests are refused until an outcome changes the state.
  if (state == State::kHalfOpen && counts_.requests >= settings_.max_requests) {
    return Fail(std::string(kErrTooManyRequests));
  }
  ++counts_.requests;
  return generation_;
}

void CircuitBreaker::AfterRequest(uint64_t generation, const Error* error, bool fault) {
  platform::MutexLock lock(mu_);
  const auto now = clock_.Monotonic();
  const breaker::State state = CurrentStateLocked(now);
  // Results from before a reset or a state change are dropped, so a stale success cannot close a
  // newer half-open period.
  if (generation != generation_) return;  // Counted in a period that has ended.
  if (!fault && settings_.is_successful(error)) {
    OnSuccessLocked(state, now);
  } else {
    OnFailureLocked(state, now);
  }
}

State CircuitBreaker::CurrentStateLocked(steady_clock::time_point now) {
  // A zero expiry means no deadline: closed with a zero interval, or half-open.
  const bool expired = expiry_ != steady_clock::time_point{} && expiry_ < now;
  if (state_ == State::kClosed && expired) NewGenerationLocked(now);
  if (state_ == State::kOpen && expired) SetStateLocked(State::kHalfOpen, now);
  return state_;
}

void CircuitBreaker::SetStateLocked(breaker::State state, steady_clock::time_point now) {
  if (state_ == state) return;
  const breaker::State previous = state_;
  state_ = state;
  NewGenerationLocked(now);
  if (settings_.on_state_change) settings_.on_state_change(settings_.name, previous, state);
}

void CircuitBreaker::NewGenerationLocked(steady_clock::time_point now) {
  ++generation_;
  counts_ = {};
  switch (state_) {
    case State::kClosed:
      // With an interval of 10 s starting at time t, the counts reset on the first call after t +
      // 10 s; a zero interval keeps the counts until a state change.
      expiry_ = settings_.interval.count() == 0 ? steady_clock::time_point{} : now + settings_.interval;
      break;
    case State::kOpen:
      expiry_ = now + settings_.timeout;
      break;
    case State::kHalfOpen:
      expiry_ = {};
      break;
  }
}

void CircuitBreaker::OnSuccessLocked(breaker::State state, steady_clock::time_point now) {
  ++counts_.total_successes;
  ++counts_.consecutive_successes;
  counts_.consecutive_failures = 0;
  if (state == State::kHalfOpen && counts_.consecutive_successes >= settings_.max_requests) {
    SetStateLocked(State::kClosed, now);
  }
}

void CircuitBreaker::OnFailureLocked(breaker::State state, steady_clock::time_point now) {
  ++counts_.total_failures;
  ++counts_.consecutive_failures;
  counts_.consecutive_successes = 0;
  if (state == State::kHalfOpen || (state == State::kClosed && settings_.ready_to_trip(counts_))) {
    SetStateLocked(State::kOpen, now);
  }
}

}  // namespace senlo::breaker
