/*
 * Feeds arbitrary bytes to the disk statistics parser and ignores the result.
 */
#include <vector>

#include "fuzz/fuzz_target.h"
#include "platform/hoststats/disk_stats.h"

SENLO_FUZZ_TARGET(proc_diskstats) {
  std::vector<senlo::hoststats::DiskCounters> devices;
  (void)senlo::hoststats::ParseDiskstats(data, devices);
}
