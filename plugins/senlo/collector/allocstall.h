#pragma once

// The "MemoryAllocationStalls" collector: how often the kernel stalled allocations for direct
// reclaim since the previous successful call, from `vmstat` under the proc root. Thread-safe.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/hoststats/proc_file.h"
#include "platform/mutex.h"
#include "plugins/senlo/collector/data_point.h"

namespace senlo::plugin::collector {

// The second of a line's fields as an unsigned decimal of at most 64 bits. Failures are logged.
[[nodiscard]] Result<uint64_t> ParseValue(std::span<const std::string_view> fields);

class AllocstallCollector {
 public:
  // `clock` must outlive the collector; `env` is read only here.
  AllocstallCollector(const platform::Env& env, const platform::Clock& clock);

  // The "MemoryAllocationStalls" data point; failures are logged.
  [[nodiscard]] Result<PSUtilDP> GetAllocstallDP();
  // Stalls since the previous successful call; failures are logged.
  [[nodiscard]] Result<double> GetAllocstall();
  // Stalls since the previous successful call. The first call gives the total since boot. A
  // failed call leaves the previous total as it was, so the next good call reports the whole
  // increase since the last good one. The base only moves forward: a total below it reports 0.
  [[nodiscard]] Result<double> GetAllocstallWithContext();

  // Runs `hook` in every call between reading the file and storing the total.
  // REQUIRES: no call in progress.
  void SetAfterReadForTest(std::function<void()> hook) { after_read_ = std::move(hook); }

 private:
  [[nodiscard]] Result<uint64_t> ReadTotal() SENLO_EXCLUDES(read_mu_);

  const platform::Clock& clock_;
  platform::Mutex read_mu_;  // Leaf lock: guards only the file buffer.
  hoststats::ProcFile vmstat_ SENLO_GUARDED_BY(read_mu_);
  platform::Mutex total_mu_;  // Leaf lock.
  uint64_t previous_total_ SENLO_GUARDED_BY(total_mu_) = 0;
  std::function<void()> after_read_;
};

}  // namespace senlo::plugin::collector
