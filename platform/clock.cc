/*
 * Backs the Clock interface with the standard system and steady clocks and an interruptible sleep.
 */
#include "platform/clock.h"

#include <condition_variable>
#include <mutex>

namespace senlo::platform {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point Monotonic() const override { return std::chrono::steady_clock::now(); }
  bool SleepUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // Nothing notifies cv and the predicate never holds, so only the deadline or stop ends the
    // wait; the result reflects just whether stop was requested.
    return !cv.wait_until(lock, stop, deadline, [] { return false; }) && !stop.stop_requested();
  }
};

}  // namespace

Clock& RealClock() {
  static Clock* const clock = new SystemClock();
  return *clock;
}

}  // namespace senlo::platform
