/*
 * Implements the breaker's state machine under one mutex. Execute calls BeforeRequest, which
 * applies any due transition, then either rejects the call or admits it and hands back the current
 * generation number. The request runs unlocked, and AfterRequest or OnFault records its result
 * through RecordLocked, which counts it only if that generation is still current. Every state
 * change, and every expiry of a closed period, goes through NewGenerationLocked. It clears the
 * counts and sets the next expiry from the state now in force. All timing comes from the injected
 * clock.
 */
#include "agent/common/circuitbreaker/circuit_breaker.h"

#include <execinfo.h>

#include <cstdlib>
#include <stdexcept>

#include "agent/common/logger/logger.h"
#include "platform/gofmt/sprintf.h"
#include "platform/gofmt/time.h"

namespace senlo::circuitbreaker {
namespace {

// With the strict comparison below, the default rule opens at the sixth consecutive failure, not
// the fifth.
constexpr uint32_t kDefaultTripFailures = 5;
constexpr int64_t kJitterSeconds = 60;  // Draws 0..59 whole seconds.

bool DefaultReadyToTrip(const circuitbreaker::Counts& counts) {
  return counts.consecutive_failures > kDefaultTripFailures;
}

// Rethrows the captured exception to recover its message. Anything not derived from std::exception
// gets fixed text.
std::string DescribeFault(const std::exception_ptr& fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Captures at most 64 frames. backtrace_symbols returns a single malloc'd block, which the
// unique_ptr frees with std::free. If that allocation fails, the trace is an empty string.
std::string StackTrace() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
  std::string out;
  if (symbols == nullptr) return out;
  for (int i = 0; i < count; ++i) {
    out += symbols.get()[i];
    out += '\n';
  }
  return out;
}

}  // namespace

std::string String(State state) {
  switch (state) {
    case State::kClosed:
      return "closed";
    case State::kHalfOpen:
      return "halfOpen";
    case State::kOpen:
      return "open";
  }
  // Reached only for a value cast from outside the three enumerators, for example 7 gives "unknown
  // state: 7".
  return gofmt::Sprintf("unknown state: %d", static_cast<int>(state));
}

// Clearing the other streak keeps at most one of the two consecutive counters nonzero.
void Counts::OnSuccess() {
  ++total_successes;
  ++consecutive_successes;
  consecutive_failures = 0;
}

void Counts::OnFailure() {
  ++total_failures;
  ++consecutive_failures;
  consecutive_successes = 0;
}

// Normalises the settings: 0 max_requests becomes 1, a non-positive interval becomes 0 (closed
// periods never expire), and a non-positive timeout becomes 60 s. The body runs after every member
// is initialised, and it takes the lock because NewGenerationLocked requires it. This moves
// generation_ from 0 to 1.
CircuitBreaker::CircuitBreaker(std::string name, Settings settings, platform::Clock& clock, platform::Random& random)
    : name_(std::move(name)),
      max_requests_(settings.max_requests == 0 ? 1 : settings.max_requests),
      interval_(settings.interval.count() <= 0 ? std::chrono::nanoseconds(0) : settings.interval),
      ready_to_trip_(settings.ready_to_trip ? std::move(settings.ready_to_trip) : DefaultReadyToTrip),
      set_timeout_on_result_(std::move(settings.set_timeout_on_result)),
      on_state_change_(std::move(settings.on_state_change)),
      jitter_(settings.jitter),
      clock_(clock),
      random_(random),
      timeout_(settings.timeout.count() <= 0 ? kDefaultTimeout : settings.timeout) {
  platform::MutexLock lock(mu_);
  NewGenerationLocked();
}

State CircuitBreaker::State() {
  platform::MutexLock lock(mu_);
  return CurrentStateLocked();
}

Counts CircuitBreaker::Counts() {
  platform::MutexLock lock(mu_);
  // The state itself is discarded. The call only makes sure an expired generation's counts are
  // cleared before they are copied.
  CurrentStateLocked();
  return counts_;
}

Error CircuitBreaker::OpenError() const {
  platform::MutexLock lock(mu_);
  return OpenErrorLocked();
}

Error CircuitBreaker::OpenErrorLocked() const {
  // A null pointer is formatted when no error has been recorded yet.
  const Error* last = last_err_ ? &*last_err_ : nullptr;
  return gofmt::Errorf("circuitbreaker:[%v] is open, last err:%v, next attempt at:%v", name_, last, ExpiryTextLocked());
}

std::string CircuitBreaker::ExpiryTextLocked() const {
  // Fixed text used when no expiry is set, which means half-open, or closed with a zero interval.
  if (!expiry_) return "0001/01/01 00:00:00";
  const gofmt::TimePoint wall = expiry_->wall;
  return gofmt::FormatDateTime(wall, gofmt::LocalUtcOffset(wall));
}

// The returned generation is the token AfterRequest and OnFault check against. While half-open,
// each generation admits max_requests_ calls: with 2, the third call is rejected until a recorded
// result changes the state.
Result<uint64_t> CircuitBreaker::BeforeRequest() {
  platform::MutexLock lock(mu_);
  const circuitbreaker::State state = CurrentStateLocked();
  if (state == circuitbreaker::State::kOpen) return Fail(OpenErrorLocked());
  if (state == circuitbreaker::State::kHalfOpen && counts_.requests >= max_requests_) {
    return Fail(gofmt::Sprintf("circuitbreaker:[%v] too many requests. next attempt at:%v", name_, ExpiryTextLocked()));
  }
  counts_.OnRequest();
  return generation_;
}

void CircuitBreaker::AfterRequest(uint64_t generation, const Result<void>& outcome) {
  std::optional<std::chrono::nanoseconds> timeout;
  // Runs before the lock is taken, so the callback may be slow. It receives null on success.
  if (set_timeout_on_result_) timeout = set_timeout_on_result_(outcome ? nullptr : &outcome.error());
  platform::MutexLock lock(mu_);
  // The new timeout only affects the next entry into open, because NewGenerationLocked reads
  // timeout_ at that point.
  if (timeout) timeout_ = timeout->count() <= 0 ? kDefaultTimeout : *timeout;
  if (outcome) {
    last_err_.reset();
  } else {
    last_err_ = outcome.error();
  }
  RecordLocked(generation, outcome.has_value());
}

void CircuitBreaker::OnFault(uint64_t generation, const std::exception_ptr& fault) {
  {
    platform::MutexLock lock(mu_);
    // The failure is recorded under the lock, and the logging happens after the lock is released.
    // The exception itself is rethrown by Execute.
    RecordLocked(generation, false);
  }
  logger::Printf("fatal error %v in %s Execute will panic", DescribeFault(fault), name_);
  logger::Printf("%v", StackTrace());
}

void CircuitBreaker::RecordLocked(uint64_t generation, bool success) {
  // A due transition is applied before the generation check, so a result that straddles one is
  // dropped. For example, a call admitted in generation 3 while closed, finishing after the
  // interval has started generation 4, is not counted.
  const circuitbreaker::State state = CurrentStateLocked();
  if (generation != generation_) return;
  switch (state) {
    case circuitbreaker::State::kClosed:
      if (success) {
        counts_.OnSuccess();
      } else {
        counts_.OnFailure();
        // ready_to_trip_ sees the counts already including this failure, and it runs with the lock
        // held.
        if (ready_to_trip_(counts_)) SetStateLocked(circuitbreaker::State::kOpen);
      }
      break;
    case circuitbreaker::State::kHalfOpen:
      if (success) {
        counts_.OnSuccess();
        // Closes after max_requests_ consecutive successes. Any single failure while half-open
        // reopens the breaker with a fresh timeout.
        if (counts_.consecutive_successes >= max_requests_) SetStateLocked(circuitbreaker::State::kClosed);
      } else {
        SetStateLocked(circuitbreaker::State::kOpen);
      }
      break;
    case circuitbreaker::State::kOpen:
      break;
  }
}

State CircuitBreaker::CurrentStateLocked() {
  const auto now = clock_.Monotonic();
  // The comparison is strict, so nothing changes at the exact expiry instant. An expired closed
  // period restarts the counts without changing state, and an expired open period becomes
  // half-open.
  if (expiry_ && expiry_->at < now) {
    if (state_ == circuitbreaker::State::kClosed) NewGenerationLocked();
    if (state_ == circuitbreaker::State::kOpen) SetStateLocked(circuitbreaker::State::kHalfOpen);
  }
  return state_;
}

void CircuitBreaker::SetStateLocked(circuitbreaker::State state) {
  // Setting the same state is a no-op: no new generation and no callback.
  if (state_ == state) return;
  const circuitbreaker::State previous = state_;
  state_ = state;
  NewGenerationLocked();
  // The callback runs with the lock held and after the new generation and expiry are already in
  // place.
  if (on_state_change_) on_state_change_(name_, previous, state);
}

// Works from state_ as already updated. For example, entering open with a 30-minute timeout and a
// jitter draw of 17 expires 30 min 17 s from now. Half-open never expires on time.
void CircuitBreaker::NewGenerationLocked() {
  ++generation_;
  counts_.Clear();
  std::chrono::nanoseconds wait{0};
  switch (state_) {
    case circuitbreaker::State::kClosed:
      if (interval_.count() == 0) {
        expiry_.reset();
        return;
      }
      wait = interval_;
      break;
    case circuitbreaker::State::kOpen:
      wait = timeout_;
      if (jitter_ == Jitter::kEnabled) wait += std::chrono::seconds(random_.Int63n(kJitterSeconds));
      break;
    case circuitbreaker::State::kHalfOpen:
      expiry_.reset();
      return;
  }
  // Both clocks get the same wait: the monotonic point decides expiry, and the wall point only
  // feeds messages.
  expiry_ = Expiry{clock_.Monotonic() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait),
                   clock_.Now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(wait)};
}

std::unique_ptr<CircuitBreaker> NewCircuitBreaker(std::string name, Settings settings, platform::Clock& clock,
                                                  platform::Random& random) {
  return std::make_unique<CircuitBreaker>(std::move(name), std::move(settings), clock, random);
}

}  // namespace senlo::circuitbreaker
