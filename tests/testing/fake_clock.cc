/*
 * Implements a test clock whose wall and monotonic times sit behind one mutex and change only
 * through Now's tick, Advance, SetNow or a jumping sleep. Each of these except SetTick notifies
 * the one condition variable that both parked sleepers and WaitForSleepers block on. So a test
 * advancing time wakes the sleepers, and a sleeper arriving wakes a test waiting for it. The sleep
 * mode is fixed at construction and picks one of three paths in SleepUntil.
 */
#include "tests/testing/fake_clock.h"

namespace senlo::testing {

using namespace std::chrono;

FakeClock::FakeClock(Settings settings)
    : sleeps_(settings.sleeps), tick_(settings.tick), wall_(settings.start), monotonic_(hours(1000)) {}

system_clock::time_point FakeClock::Now() const {
  std::lock_guard lock(mu_);
  // The reading returned is the one before the tick, so with a 1ms tick the first call returns the
  // start and the second start plus 1ms; both times move, which is why they are mutable for this
  // const method.
  const system_clock::time_point now = wall_;
  wall_ += duration_cast<system_clock::duration>(tick_);
  monotonic_ += duration_cast<steady_clock::duration>(tick_);
  return now;
}

steady_clock::time_point FakeClock::Monotonic() const {
  std::lock_guard lock(mu_);
  return monotonic_;
}

bool FakeClock::SleepUntil(steady_clock::time_point deadline, std::stop_token stop) {
  std::unique_lock lock(mu_);
  // Skipping neither waits nor moves time and only reports whether no stop was requested.
  if (sleeps_ == Sleeps::kSkip) return !stop.stop_requested();
  if (sleeps_ == Sleeps::kJump) {
    if (stop.stop_requested()) return false;
    // A deadline already passed records a jump of zero; with monotonic time at 1000h and a
    // deadline at 1000h plus 5s, 5s is recorded and both times move by 5s.
    const nanoseconds step = deadline > monotonic_ ? deadline - monotonic_ : nanoseconds(0);
    jumps_.push_back(step);
    wall_ += duration_cast<system_clock::duration>(step);
    monotonic_ += duration_cast<steady_clock::duration>(step);
    changed_.notify_all();
    return true;
  }
  // The count rises and is announced before waiting, so a test in WaitForSleepers advances time
  // only once this thread is parked.
  ++sleepers_;
  changed_.notify_all();
  // The stop_token overload returns the predicate's value, so a stop request that ends the wait
  // before the deadline yields false.
  const bool reached = changed_.wait(lock, stop, [&] { return monotonic_ >= deadline; });
  --sleepers_;
  changed_.notify_all();
  return reached;
}

// Moves both times and wakes every parked sleeper to recheck its deadline against the new
// monotonic time.
void FakeClock::Advance(nanoseconds step) {
  std::lock_guard lock(mu_);
  wall_ += duration_cast<system_clock::duration>(step);
  monotonic_ += duration_cast<steady_clock::duration>(step);
  changed_.notify_all();
}

// Monotonic time stays put, so sleepers woken here find their deadlines unchanged and keep
// waiting.
void FakeClock::SetNow(system_clock::time_point now) {
  std::lock_guard lock(mu_);
  wall_ = now;
  changed_.notify_all();
}

void FakeClock::SetTick(nanoseconds tick) {
  std::lock_guard lock(mu_);
  tick_ = tick;
}

void FakeClock::WaitForSleepers(int count) {
  std::unique_lock lock(mu_);
  // Has no timeout, and only kWait sleeps raise the count, so a jumping or skipping clock leaves
  // this waiting until enough kWait sleepers arrive.
  changed_.wait(lock, [&] { return sleepers_ >= count; });
}

int FakeClock::Sleepers() const {
  std::lock_guard lock(mu_);
  return sleepers_;
}

std::vector<nanoseconds> FakeClock::Jumps() const {
  std::lock_guard lock(mu_);
  return jumps_;
}

}  // namespace senlo::testing
