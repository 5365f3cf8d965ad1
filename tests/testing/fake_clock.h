#pragma once

// A clock that moves only when the test moves it. By default a sleeper waits until fake time
// reaches its deadline (`WaitForSleepers` lets a test wait until its threads are parked before
// advancing); a jumping clock ends each sleep at once by moving time to its deadline, and
// records it; a skipping clock ends it at once and leaves time alone. A ticking clock moves time
// on after each reading of wall time, so that every reading differs. Thread-safe.
//
//   FakeClock clock;                                        // Waits for Advance().
//   FakeClock jumps({.sleeps = FakeClock::Sleeps::kJump});  // jumps.Jumps(): the sleeps, in order.
//   FakeClock ticking({.tick = 1ms});                       // Now(): 12:30:05.000, .001, ...

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace senlo::testing {

class FakeClock final : public platform::Clock {
 public:
  enum class Sleeps {
    kWait,  // Until the test advances time to the deadline, or a stop request.
    kJump,  // At once: time moves to the deadline.
    kSkip,  // At once: time stands still.
  };
  struct Settings {
    std::chrono::system_clock::time_point start{std::chrono::seconds(1714566605)};  // 2024-05-01T12:30:05Z.
    Sleeps sleeps = Sleeps::kWait;
    std::chrono::nanoseconds tick{0};  // Added to both times after each reading of Now().
  };

  FakeClock() : FakeClock(Settings{}) {}
  explicit FakeClock(std::chrono::system_clock::time_point start) : FakeClock(Settings{.start = start}) {}
  explicit FakeClock(Settings settings);

  std::chrono::system_clock::time_point Now() const override;
  std::chrono::steady_clock::time_point Monotonic() const override;
  bool SleepUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop) override;

  void Advance(std::chrono::nanoseconds step);
  void SetNow(std::chrono::system_clock::time_point now);  // Moves wall time only.
  void SetTick(std::chrono::nanoseconds tick);
  // Blocks until at least `count` threads are inside SleepUntil.
  void WaitForSleepers(int count);
  int Sleepers() const;
  // The sleeps a jumping clock ended, in order.
  std::vector<std::chrono::nanoseconds> Jumps() const;

 private:
  const Sleeps sleeps_;
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  std::chrono::nanoseconds tick_;
  mutable std::chrono::system_clock::time_point wall_;
  mutable std::chrono::steady_clock::time_point monotonic_;
  int sleepers_ = 0;
  std::vector<std::chrono::nanoseconds> jumps_;
};

}  // namespace senlo::testing
