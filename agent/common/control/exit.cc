#include "agent/common/control/exit.h"

#include "agent/common/logger/logger.h"

namespace senlo::control {

ExitTimer::ExitTimer(platform::Clock& clock, ExitFunction exit) : clock_(clock), exit_(std::move(exit)) {}

ExitTimer::~ExitTimer() {
  std::vector<std::jthread> timers;
  {
    platform::MutexLock lock(mu_);
    timers.swap(timers_);
  }
  // Destroying a jthread requests its stop and joins it.
}

void ExitTimer::ExitAfter(std::chrono::nanoseconds delay) {
  // The delay counts from this call, not from when the thread gets going.
  const std::chrono::steady_clock::time_point deadline = clock_.Monotonic() + delay;
  logger::Printf("will exit after %v", delay);
  platform::MutexLock lock(mu_);
  timers_.emplace_back([this, deadline](std::stop_token stop) {
    if (!clock_.SleepUntil(deadline, std::move(stop))) return;
    logger::Println("exiting");
    exit_(0);
  });
}

void ExitTimer::ExitAfter5Seconds() { ExitAfter(std::chrono::seconds(5)); }

}  // namespace senlo::control
