/*
 * Implements Context. Cancellation is a stop_source, the deadline is a steady-clock point that Err
 * checks, and waits combine the two through the clock's stoppable SleepUntil.
 */
#include "sdk/common/context/context.h"

#include <condition_variable>
#include <mutex>

namespace senlo::common::context {

Context::Context(platform::Clock& clock) : clock_(clock) {}

// A 5s timeout sets deadline_ to Monotonic()+5s for Err and wall_deadline_ to Now()+5s for
// Deadline(); only the monotonic one ends the context.
Context::Context(platform::Clock& clock, std::chrono::nanoseconds timeout)
    : clock_(clock),
      deadline_(clock.Monotonic() + timeout),
      wall_deadline_(clock.Now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(timeout)) {}

std::unique_ptr<Context> Context::WithCancel(const Context& parent) {
  auto child = std::make_unique<Context>(parent.clock_);
  child->deadline_ = parent.deadline_;
  child->wall_deadline_ = parent.wall_deadline_;
  std::stop_source child_cancel = child->cancel_;
  // The callback holds a copy of the child's stop_source, which shares its stop state. If the
  // parent is already cancelled the callback runs at once, so the child starts cancelled.
  child->parent_link_ = std::make_unique<std::stop_callback<std::function<void()>>>(
      parent.cancel_.get_token(), std::function<void()>([child_cancel]() mutable { child_cancel.request_stop(); }));
  return child;
}

std::optional<Error> Context::Err() const {
  if (cancel_.stop_requested()) return Error(std::string(kContextCanceled));
  if (deadline_ && clock_.Monotonic() >= *deadline_) return Error(std::string(kContextDeadlineExceeded));
  return std::nullopt;
}

bool Context::Wait(const std::stop_token& also) const {
  std::stop_source either;
  std::stop_callback on_cancel(cancel_.get_token(), [&] { either.request_stop(); });
  std::stop_callback on_also(also, [&] { either.request_stop(); });
  if (deadline_) {
    clock_.SleepUntil(*deadline_, either.get_token());
  } else {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // With no deadline the predicate never holds, so this returns only when either token is
    // stopped.
    cv.wait(lock, either.get_token(), [] { return false; });
  }
  return Done();
}

bool Context::Sleep(std::chrono::nanoseconds duration) const {
  auto until = clock_.Monotonic() + duration;
  // A 10s sleep with 3s left wakes at the deadline, and Done then makes Sleep return false.
  if (deadline_ && *deadline_ < until) until = *deadline_;
  clock_.SleepUntil(until, cancel_.get_token());
  return !Done();
}

}  // namespace senlo::common::context
