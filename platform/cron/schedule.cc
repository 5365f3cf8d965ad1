/*
 * Computes fixed-delay activations aligned to whole seconds.
 */
#include "platform/cron/schedule.h"

#include <algorithm>

namespace senlo::cron {

using namespace std::chrono;

ConstantDelaySchedule::ConstantDelaySchedule(nanoseconds delay)
    : delay_(std::max(duration_cast<seconds>(delay), seconds(1))) {}

system_clock::time_point ConstantDelaySchedule::Next(system_clock::time_point time) const {
  const system_clock::duration since_epoch = time.time_since_epoch();
  system_clock::duration fraction = since_epoch % seconds(1);
  // Before the epoch, % yields a negative remainder; shifting it keeps rounding downward: t = -0.3
  // s gives fraction 0.7 s, so Next is delay - 1 s.
  if (fraction < system_clock::duration::zero()) fraction += seconds(1);
  return time + delay_ - fraction;
}

}  // namespace senlo::cron
