#include "tests/testing/fake_clock.h"

namespace senlo::testing {

using namespace std::chrono;

FakeClock::FakeClock() : FakeClock(system_clock::time_point(seconds(1714566605))) {}

FakeClock::FakeClock(system_clock::time_point start) : wall_(start), monotonic_(hours(1000)) {}

system_clock::time_point FakeClock::Now() const {
  std::lock_guard lock(mu_);
  return wall_;
}

steady_clock::time_point FakeClock::Monotonic() const {
  std::lock_guard lock(mu_);
  return monotonic_;
}

bool FakeClock::SleepUntil(steady_clock::time_point deadline, std::stop_token stop) {
  std::unique_lock lock(mu_);
  ++sleepers_;
  changed_.notify_all();
  const bool reached = changed_.wait(lock, stop, [&] { return monotonic_ >= deadline; });
  --sleepers_;
  changed_.notify_all();
  return reached;
}

void FakeClock::Advance(nanoseconds step) {
  std::lock_guard lock(mu_);
  wall_ += duration_cast<system_clock::duration>(step);
  monotonic_ += duration_cast<steady_clock::duration>(step);
  changed_.notify_all();
}

void FakeClock::SetNow(system_clock::time_point now) {
  std::lock_guard lock(mu_);
  wall_ = now;
  changed_.notify_all();
}

void FakeClock::WaitForSleepers(int count) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return sleepers_ >= count; });
}

int FakeClock::Sleepers() const {
  std::lock_guard lock(mu_);
  return sleepers_;
}

}  // namespace senlo::testing
