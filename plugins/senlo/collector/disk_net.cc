/*
 * Reads per-device disk counters and the all-interface network totals and turns them into data
 * points. Under its lock, DiskCollector reads the devices, keeps the whole disks by checking each
 * name against the sys block tree through SysBlock, and sums their counters with SumUpDisks; in
 * dev mode it also formats the device map. Logging and building the data points happen after the
 * lock is released. NetCollector reads the total under its own lock and maps sent and received
 * bytes to two points.
 */
#include "plugins/senlo/collector/disk_net.h"

#include <sys/stat.h>

#include <algorithm>

#include "agent/common/logger/logger.h"
#include "platform/gofmt/float.h"
#include "platform/gofmt/sprintf.h"

namespace senlo::plugin::collector {

using hoststats::DiskCounters;

bool SysBlock::IsLinuxDiskDevice(std::string_view name) {
  path_.assign(root_);
  path_ += '/';
  // Only the name part is rewritten, so any slashes in the root stay as they are.
  const size_t start = path_.size();
  path_ += name;
  // Example: root "/sys/block" and name "cciss/c0d0" give "/sys/block/cciss!c0d0/device".
  std::replace(path_.begin() + static_cast<std::ptrdiff_t>(start), path_.end(), '/', '!');
  path_ += "/device";
  struct stat info;
  // Any stat failure, not only a missing entry, counts as not a whole disk.
  return ::stat(path_.c_str(), &info) == 0;
}

std::string DiskIO::String() const {
  std::string out = "{iopsRead:";
  gofmt::AppendFloatV(out, iops_read);
  out += " iopsWritten:";
  gofmt::AppendFloatV(out, iops_written);
  out += " bytesRead:";
  gofmt::AppendFloatV(out, bytes_read);
  out += " bytesWritten:";
  gofmt::AppendFloatV(out, bytes_written);
  out += '}';
  return out;
}

void FilterLinuxPartitions(std::span<const DiskCounters> devices, SysBlock& sys_block,
                           std::vector<DiskCounters>& kept) {
  kept.clear();
  // Keeps the order of the input.
  for (const DiskCounters& device : devices) {
    if (sys_block.IsLinuxDiskDevice(device.name)) kept.push_back(device);
  }
}

// Adds into `sum` without resetting it, so the caller must start from a zeroed DiskIO.
void SumUpDisks(std::span<const DiskCounters> devices, SysBlock& sys_block, std::vector<DiskCounters>& scratch,
                DiskIO& sum) {
  FilterLinuxPartitions(devices, sys_block, scratch);
  for (const DiskCounters& disk : scratch) {
    sum.iops_read += static_cast<double>(disk.read_count);
    sum.iops_written += static_cast<double>(disk.write_count);
    sum.bytes_read += static_cast<double>(disk.read_bytes);
    sum.bytes_written += static_cast<double>(disk.write_bytes);
  }
}

std::string DeviceMapString(std::span<const DiskCounters> devices) {
  // Sorting pointers avoids copying the counters; the pointers stay valid only as long as
  // `devices` does.
  std::vector<const DiskCounters*> sorted;
  for (const DiskCounters& device : devices) sorted.push_back(&device);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::string out = "map[";
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) out += ' ';
    out += gofmt::Sprintf("%s:{ReadCount:%d WriteCount:%d ReadBytes:%d WriteBytes:%d}", sorted[i]->name,
                          sorted[i]->read_count, sorted[i]->write_count, sorted[i]->read_bytes, sorted[i]->write_bytes);
  }
  out += ']';
  return out;
}

DiskCollector::DiskCollector(const platform::Env& env, const platform::Clock& clock, DevMode dev,
                             std::string sys_block_root)
    : clock_(clock), dev_(dev), reader_(env), sys_block_(std::move(sys_block_root)) {}

Result<std::array<PSUtilDP, 4>> DiskCollector::GetDiskDPS() {
  DiskIO sum;
  std::string device_map;
  {
    // The span returned by Read points into the reader's buffer, so everything that uses it, the
    // device map included, stays inside this lock.
    platform::MutexLock lock(mu_);
    Result<std::span<const DiskCounters>> devices = reader_.Read();
    if (!devices) {
      logger::Println(devices.error());
      return Fail(std::move(devices.error()));
    }
    SumUpDisks(*devices, sys_block_, kept_, sum);
    if (dev_ == DevMode::kOn) device_map = DeviceMapString(*devices);
  }
  // Logging runs after the lock is released, so a slow log does not hold up reads from other
  // callers.
  if (dev_ == DevMode::kOn) {
    logger::Printf("Runtime %v", "linux");
    logger::Println("disk: ", device_map);
    logger::Printf("disk sum : %v", sum);
  }
  // Each point calls the clock separately, so the four timestamps may differ.
  return std::array<PSUtilDP, 4>{MakeDataPoint(kDiskIopsRead, sum.iops_read, clock_),
                                 MakeDataPoint(kDiskIopsWritten, sum.iops_written, clock_),
                                 MakeDataPoint(kDiskBytesRead, sum.bytes_read, clock_),
                                 MakeDataPoint(kDiskBytesWritten, sum.bytes_written, clock_)};
}

Result<hoststats::NetCounters> NetCollector::ReadTotal() {
  platform::MutexLock lock(mu_);
  Result<std::optional<hoststats::NetCounters>> total = reader_.ReadTotal();
  if (!total) return Fail(std::move(total.error()));
  const std::optional<hoststats::NetCounters>& counters = *total;
  // A read that found no all-interface total becomes an error naming the file that was read.
  if (!counters) return Fail(Error("no network counters for all interfaces in " + reader_.Path()));
  return *counters;
}

Result<std::array<PSUtilDP, 2>> NetCollector::GetNetDPS() {
  Result<hoststats::NetCounters> total = ReadTotal();
  if (!total) {
    logger::Println(total.error());
    return Fail(std::move(total.error()));
  }
  // Out carries bytes sent and In carries bytes received, both converted to double.
  return std::array<PSUtilDP, 2>{MakeDataPoint(kNetworksBytesOut, static_cast<double>(total->bytes_sent), clock_),
                                 MakeDataPoint(kNetworksBytesIn, static_cast<double>(total->bytes_recv), clock_)};
}

}  // namespace senlo::plugin::collector
