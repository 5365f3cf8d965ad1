#pragma once

// The "MemoryUtilization" and "LoadAverage" collectors. Both keep no state between cycles; each
// guards only its reader's buffer. Thread-safe.

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/hoststats/load_avg.h"
#include "platform/hoststats/meminfo.h"
#include "platform/mutex.h"
#include "plugins/senlo/collector/data_point.h"

namespace senlo::plugin::collector {

// (total - available) / total in percent, the difference taken unsigned, clamped to 0..100.
// REQUIRES: total > 0.
double MemoryPercent(uint64_t total, uint64_t available);

class MemoryCollector {
 public:
  // `clock` must outlive the collector; `env` is read only here.
  MemoryCollector(const platform::Env& env, const platform::Clock& clock) : clock_(clock), reader_(env) {}

  // The "MemoryUtilization" data point; failures are logged.
  [[nodiscard]] Result<PSUtilDP> GetMemDP();
  [[nodiscard]] Result<double> GetMemoryUtilization();

 private:
  [[nodiscard]] Result<hoststats::VirtualMemory> Read() SENLO_EXCLUDES(mu_);

  const platform::Clock& clock_;
  platform::Mutex mu_;  // Leaf lock.
  hoststats::MeminfoReader reader_ SENLO_GUARDED_BY(mu_);
};

class LoadCollector {
 public:
  // `clock` must outlive the collector; `env` is read only here.
  LoadCollector(const platform::Env& env, const platform::Clock& clock) : clock_(clock), reader_(env) {}

  // The "LoadAverage" data point; failures are logged.
  [[nodiscard]] Result<PSUtilDP> GetLoadAvgDP();
  // The one-minute load average.
  [[nodiscard]] Result<double> GetLoadAvg();

 private:
  [[nodiscard]] Result<hoststats::LoadAvg> Read() SENLO_EXCLUDES(mu_);

  const platform::Clock& clock_;
  platform::Mutex mu_;  // Leaf lock.
  hoststats::LoadAvgReader reader_ SENLO_GUARDED_BY(mu_);
};

}  // namespace senlo::plugin::collector
