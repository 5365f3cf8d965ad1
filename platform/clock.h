#pragma once

// Time, injected: production uses RealClock(), tests a fake that moves only when told.

#include <chrono>
#include <stop_token>

namespace senlo::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall time: timestamps, log lines, expiry of documents dated by a server.
  virtual std::chrono::system_clock::time_point Now() const = 0;
  // Monotonic time: intervals, timeouts, cache ages.
  virtual std::chrono::steady_clock::time_point Monotonic() const = 0;
  // Waits until `deadline` (monotonic) or until `stop` is requested; false if stopped first.
  virtual bool SleepUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop) = 0;
  // Waits for `duration`; false if `stop` was requested first.
  bool SleepFor(std::chrono::nanoseconds duration, std::stop_token stop = {}) {
    return SleepUntil(Monotonic() + duration, std::move(stop));
  }
};

// The process's real clock. Never destroyed.
Clock& RealClock();

}  // namespace senlo::platform
