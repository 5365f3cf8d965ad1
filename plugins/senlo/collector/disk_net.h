#pragma once

// The disk collector (reads and writes completed, bytes read and written, summed over the whole
// physical disks) and the network collector (bytes sent and received over all interfaces). Both
// report the kernel's cumulative counters as they stand and keep no state between cycles; each
// guards only its own buffers. Thread-safe.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/hoststats/disk_stats.h"
#include "platform/hoststats/net_dev.h"
#include "platform/mutex.h"
#include "plugins/senlo/collector/data_point.h"

namespace senlo::plugin::collector {

// Where the kernel lists block devices. Fixed: it does not follow HOST_PROC.
inline constexpr std::string_view kSysBlockRoot = "/sys/block";

// Whole-disk test against a sys block tree. Not thread-safe: it reuses one path buffer.
class SysBlock {
 public:
  explicit SysBlock(std::string root = std::string(kSysBlockRoot)) : root_(std::move(root)) {}

  // True when <root>/<name>/device exists, links followed, with each "/" of `name` as "!"
  // (cciss/c0d0 is looked up as cciss!c0d0). Whole disks have it; partitions, loop and
  // device-mapper devices do not.
  bool IsLinuxDiskDevice(std::string_view name);

 private:
  std::string root_;
  std::string path_;  // Reused.
};

// Sums of the whole disks' counters.
struct DiskIO {
  double iops_read = 0;
  double iops_written = 0;
  double bytes_read = 0;
  double bytes_written = 0;

  // "{iopsRead:110 iopsWritten:5 bytesRead:51200 bytesWritten:2560}".
  std::string String() const;
};

// The whole disks among `devices`, written to `kept` (cleared first; capacity reused).
void FilterLinuxPartitions(std::span<const hoststats::DiskCounters> devices, SysBlock& sys_block,
                           std::vector<hoststats::DiskCounters>& kept);

// Adds the counters of the whole disks among `devices` into `sum`, each converted to the
// nearest double first. `scratch` holds the filtered devices.
void SumUpDisks(std::span<const hoststats::DiskCounters> devices, SysBlock& sys_block,
                std::vector<hoststats::DiskCounters>& scratch, DiskIO& sum);

// "map[sda:{ReadCount:100 WriteCount:5 ReadBytes:51200 WriteBytes:2560}]", sorted by name.
std::string DeviceMapString(std::span<const hoststats::DiskCounters> devices);

enum class DevMode { kOff, kOn };

class DiskCollector {
 public:
  // `clock` must outlive the collector; `env` is read only here. With DevMode::kOn every cycle
  // logs the device counters and their sum.
  DiskCollector(const platform::Env& env, const platform::Clock& clock, DevMode dev,
                std::string sys_block_root = std::string(kSysBlockRoot));

  // "DiskIopsRead", "DiskIopsWritten", "DiskBytesRead", "DiskBytesWritten"; failures are logged.
  [[nodiscard]] Result<std::array<PSUtilDP, 4>> GetDiskDPS();

 private:
  const platform::Clock& clock_;
  const DevMode dev_;
  platform::Mutex mu_;  // Leaf lock: guards the buffers below.
  hoststats::DiskStatsReader reader_ SENLO_GUARDED_BY(mu_);
  SysBlock sys_block_ SENLO_GUARDED_BY(mu_);
  std::vector<hoststats::DiskCounters> kept_ SENLO_GUARDED_BY(mu_);
};

class NetCollector {
 public:
  // `clock` must outlive the collector; `env` is read only here.
  NetCollector(const platform::Env& env, const platform::Clock& clock) : clock_(clock), reader_(env) {}

  // "NetworksBytesOut", "NetworksBytesIn"; failures are logged.
  [[nodiscard]] Result<std::array<PSUtilDP, 2>> GetNetDPS();

 private:
  [[nodiscard]] Result<hoststats::NetCounters> ReadTotal() SENLO_EXCLUDES(mu_);

  const platform::Clock& clock_;
  platform::Mutex mu_;  // Leaf lock.
  hoststats::NetDevReader reader_ SENLO_GUARDED_BY(mu_);
};

}  // namespace senlo::plugin::collector
