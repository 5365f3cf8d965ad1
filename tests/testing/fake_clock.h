#pragma once

// A clock that moves only when the test advances it. Sleepers wake when fake time reaches their
// deadline; `WaitForSleepers` lets a test wait until its threads are parked before advancing.

#include <condition_variable>
#include <mutex>

#include "platform/clock.h"

namespace senlo::testing {

class FakeClock final : public platform::Clock {
 public:
  // Starts at 2024-05-01T12:30:05Z.
  FakeClock();
  explicit FakeClock(std::chrono::system_clock::time_point start);

  std::chrono::system_clock::time_point Now() const override;
  std::chrono::steady_clock::time_point Monotonic() const override;
  bool SleepUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop) override;

  void Advance(std::chrono::nanoseconds step);
  void SetNow(std::chrono::system_clock::time_point now);  // Moves wall time only.
  // Blocks until at least `count` threads are inside SleepUntil.
  void WaitForSleepers(int count);
  int Sleepers() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point monotonic_;
  int sleepers_ = 0;
};

}  // namespace senlo::testing
