#pragma once

// Per-device block I/O counters from `diskstats` under the proc root.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/hoststats/proc_file.h"

namespace senlo::hoststats {

// Counters of one block device, cumulative since boot.
struct DiskCounters {
  std::string_view name;     // As the kernel names it: sda, sda1, nvme0n1, dm-0, cciss/c0d0.
  uint64_t read_count = 0;   // Reads completed.
  uint64_t write_count = 0;  // Writes completed.
  uint64_t read_bytes = 0;   // Sectors read times 512.
  uint64_t write_bytes = 0;  // Sectors written times 512.
};

// Parses a `diskstats` text into `devices` (cleared first; its capacity is reused). Names are
// views into `text`. Both the classic 14-field lines and the longer modern ones are read;
// devices whose counters are all zero are left out. Any malformed line is an error naming
// its line number.
[[nodiscard]] Result<void> ParseDiskstats(std::string_view text, std::vector<DiskCounters>& devices);

// Reads `diskstats` under the proc root. Not thread-safe; one per user.
class DiskStatsReader {
 public:
  explicit DiskStatsReader(const platform::Env& env);
  // The devices; the span and the names are valid until the next Read. Errors name the file.
  [[nodiscard]] Result<std::span<const DiskCounters>> Read();

 private:
  ProcFile file_;
  std::vector<DiskCounters> devices_;  // Reused across reads.
};

}  // namespace senlo::hoststats
