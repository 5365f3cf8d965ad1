#pragma once

// Ending the process after a delay, from a background thread, whatever else is running.
//
//   control::ExitTimer timer(clock, platform::ExitProcess);
//   timer.ExitAfter5Seconds();  // Logs "will exit after 5s"; 5 s later "exiting", then exit(0).

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/mutex.h"

namespace senlo::control {

// Ends the process with a status. The real one never returns; a test's records the call.
using ExitFunction = std::function<void(int status)>;

// Owns the timers it starts. Thread-safe.
class ExitTimer {
 public:
  // `clock` must outlive the timer.
  ExitTimer(platform::Clock& clock, ExitFunction exit);
  // Cancels timers whose deadline has not come and joins their threads; a timer whose deadline
  // has passed fires first.
  ~ExitTimer();
  ExitTimer(const ExitTimer&) = delete;
  ExitTimer& operator=(const ExitTimer&) = delete;

  // Logs "will exit after <delay>" and returns; after `delay` a background thread logs
  // "exiting" and calls the exit function with status 0. Each call starts its own timer.
  void ExitAfter(std::chrono::nanoseconds delay) SENLO_EXCLUDES(mu_);
  void ExitAfter5Seconds() SENLO_EXCLUDES(mu_);

 private:
  platform::Clock& clock_;
  const ExitFunction exit_;
  platform::Mutex mu_;
  std::vector<std::jthread> timers_ SENLO_GUARDED_BY(mu_);
};

}  // namespace senlo::control
