/*
 * Turns meminfo totals into a used-memory percentage and the load average into its one-minute
 * value. Each value is read under the collector's own lock and wrapped into a data point by the
 * matching ...DP method.
 */
#include "plugins/senlo/collector/memory_load.h"

#include <algorithm>

#include "agent/common/logger/logger.h"

namespace senlo::plugin::collector {

double MemoryPercent(uint64_t total, uint64_t available) {
  // Available above total wraps to a huge difference, which the clamp turns into 100.
  const uint64_t used = total - available;
  // Example: total 8000 and available 2000 give 6000/8000×100 = 75.
  return std::clamp(static_cast<double>(used) / static_cast<double>(total) * 100, 0.0, 100.0);
}

Result<hoststats::VirtualMemory> MemoryCollector::Read() {
  platform::MutexLock lock(mu_);
  return reader_.Read();
}

Result<double> MemoryCollector::GetMemoryUtilization() {
  Result<hoststats::VirtualMemory> memory = Read();
  // A read failure is logged here and then again by GetMemDP, with the same text.
  if (!memory) {
    logger::Printf("failed to get virtual memory err: %v", memory.error());
    return Fail(std::move(memory.error()));
  }
  // Enforces MemoryPercent's precondition; this failure is logged only once, by GetMemDP.
  if (memory->total == 0) return Fail(Error("virtual total memory cannot be zero"));
  return MemoryPercent(memory->total, memory->available);
}

Result<PSUtilDP> MemoryCollector::GetMemDP() {
  Result<double> percent = GetMemoryUtilization();
  if (!percent) {
    logger::Printf("failed to get virtual memory err: %v", percent.error());
    return Fail(std::move(percent.error()));
  }
  return MakeDataPoint(kMemoryUtilization, *percent, clock_);
}

Result<hoststats::LoadAvg> LoadCollector::Read() {
  platform::MutexLock lock(mu_);
  return reader_.Read();
}

Result<double> LoadCollector::GetLoadAvg() {
  Result<hoststats::LoadAvg> load = Read();
  if (!load) {
    logger::Printf("failed to get CPU load err: %v", load.error());
    return Fail(std::move(load.error()));
  }
  // Only the one-minute average is reported.
  return load->load1;
}

Result<PSUtilDP> LoadCollector::GetLoadAvgDP() {
  Result<double> load = GetLoadAvg();
  if (!load) {
    logger::Printf("failed to get load average err: %v", load.error());
    return Fail(std::move(load.error()));
  }
  return MakeDataPoint(kLoadAverage, *load, clock_);
}

}  // namespace senlo::plugin::collector
