#pragma once

// The "CpuUtilization" collector: the busy share of all CPUs since the previous measurement.
//
// The first measurement of the process primes itself: it reads the times, sleeps one second on
// the injected clock and measures that second. Concurrent first callers wait for the whole
// priming, sleep included. Thread-safe.

#include <mutex>
#include <span>
#include <vector>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/hoststats/cpu_times.h"
#include "platform/mutex.h"
#include "plugins/senlo/collector/data_point.h"

namespace senlo::plugin::collector {

// Busy percentage between two samples of the same CPUs, always within 0..100. Idle and Iowait
// are idle time; Guest and GuestNice count as busy in addition to User and Nice.
double CalculateBusy(const hoststats::CpuTimes& previous, const hoststats::CpuTimes& current);

// CalculateBusy of each pair, in order, written to `percents` (cleared first; its capacity is
// reused so that a steady cycle allocates nothing). Fails when the lists differ in length.
[[nodiscard]] Result<void> CalculateAllBusy(std::span<const hoststats::CpuTimes> previous,
                                            std::span<const hoststats::CpuTimes> current,
                                            std::vector<double>& percents);

class CpuCollector {
 public:
  // `clock` must outlive the collector; `env` is read only here.
  CpuCollector(const platform::Env& env, platform::Clock& clock);

  // The "CpuUtilization" data point; failures are logged.
  [[nodiscard]] Result<PSUtilDP> GetCPUDP();

  // The busy percentage of the aggregate of all CPUs since the previous call.
  [[nodiscard]] Result<double> PercentUsedFromLastCall();

 private:
  void InitCPU();
  [[nodiscard]] Result<std::optional<hoststats::CpuTimes>> ReadTimes() SENLO_EXCLUDES(read_mu_);

  platform::Clock& clock_;
  const std::string stat_path_;  // For error texts.
  std::once_flag primed_;

  platform::Mutex read_mu_;  // Leaf lock: guards only the reader's buffer.
  hoststats::CpuTimesReader reader_ SENLO_GUARDED_BY(read_mu_);

  platform::Mutex times_mu_;                            // The CPU-times lock. Never held while read_mu_ is taken.
  bool have_last_ SENLO_GUARDED_BY(times_mu_) = false;  // False until primed by a good read.
  std::vector<hoststats::CpuTimes> last_ SENLO_GUARDED_BY(times_mu_);
  std::vector<hoststats::CpuTimes> previous_ SENLO_GUARDED_BY(times_mu_);  // Scratch.
  std::vector<double> percents_ SENLO_GUARDED_BY(times_mu_);               // Scratch.
};

}  // namespace senlo::plugin::collector
