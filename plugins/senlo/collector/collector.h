#pragma once

// One collection cycle: the ordered data points sampled by one call of CollectMetrics.
//
//   Collector collector(platform.env, platform.clock, {.dev = DevMode::kOn});
//   CyclePtr cycle = collector.CollectMetrics(&config->telemetry);
//
// Host mode runs six collectors in a fixed order (CPU, memory, disk, network, load average,
// allocation stalls); a failing one has logged its error and contributes nothing. Sample mode
// reads nothing from the host and reports the configured values. The first host cycle of the
// process waits one second to prime the CPU measurement. Thread-safe: overlapping calls are
// allowed; each collector guards its own state.

#include <string>

#include "platform/clock.h"
#include "platform/env.h"
#include "plugins/senlo/collector/allocstall.h"
#include "plugins/senlo/collector/cpu.h"
#include "plugins/senlo/collector/data_point.h"
#include "plugins/senlo/collector/disk_net.h"
#include "plugins/senlo/collector/memory_load.h"
#include "plugins/senlo/config/config.h"

namespace senlo::plugin::collector {

struct CollectorSettings {
  DevMode dev = DevMode::kOff;                              // -dev: log the disk counters of every cycle.
  std::string sys_block_root = std::string(kSysBlockRoot);  // Where whole disks are told apart; tests only.
};

class Collector {
 public:
  // `env` is read only here (HOST_PROC); `clock` stamps data points and must outlive the collector.
  Collector(const platform::Env& env, platform::Clock& clock, CollectorSettings settings = {});

  // One cycle: sample mode when `config` is present and asks for it, host mode otherwise.
  // Never fails; a cycle may be empty.
  CyclePtr CollectMetrics(const config::TelemetryConfig* config);
  // Every configured metric, in order, with the sample of the first entry of its name.
  CyclePtr CollectSample(const config::TelemetryConfig& config);
  // The host's statistics: up to ten data points in the fixed order.
  CyclePtr CollectCrossPlatformDPS();

 private:
  platform::Clock& clock_;
  CpuCollector cpu_;
  MemoryCollector memory_;
  DiskCollector disk_;
  NetCollector net_;
  LoadCollector load_;
  AllocstallCollector allocstall_;
};

}  // namespace senlo::plugin::collector
