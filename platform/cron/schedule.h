#pragma once

// When a scheduler entry runs next.

#include <chrono>

namespace senlo::cron {

class Schedule {
 public:
  virtual ~Schedule() = default;
  // The first activation strictly after `time`.
  virtual std::chrono::system_clock::time_point Next(std::chrono::system_clock::time_point time) const = 0;
};

// Every `delay` on whole seconds: Next(t) is t + delay with t's fraction of a second dropped.
// Delays under a second are raised to one; fractions of a second are dropped. Zone-independent.
class ConstantDelaySchedule final : public Schedule {
 public:
  explicit ConstantDelaySchedule(std::chrono::nanoseconds delay);
  std::chrono::system_clock::time_point Next(std::chrono::system_clock::time_point time) const override;
  std::chrono::seconds Delay() const { return delay_; }

 private:
  std::chrono::seconds delay_;
};

}  // namespace senlo::cron
