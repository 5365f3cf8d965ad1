#pragma once

// Aggregate CPU times of all CPUs, from the first line of `stat` under the proc root.

#include <optional>
#include <string_view>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/hoststats/proc_file.h"

namespace senlo::hoststats {

// Cumulative times since boot, in seconds.
struct CpuTimes {
  double user = 0;
  double system = 0;
  double idle = 0;
  double nice = 0;
  double iowait = 0;
  double irq = 0;
  double softirq = 0;
  double steal = 0;
  double guest = 0;
  double guest_nice = 0;
};

// The aggregate "cpu" line of a `stat` text, ticks divided by `ticks_per_second`. Kernels that
// give fewer than ten times read the missing ones as zero. Nullopt when the first line is not
// an aggregate line of at least four numbers of at most 64 bits.
std::optional<CpuTimes> ParseCpuTimes(std::string_view stat, double ticks_per_second);

// Reads `stat` under the proc root. Not thread-safe; one per user.
class CpuTimesReader {
 public:
  explicit CpuTimesReader(const platform::Env& env);

  const std::string& Path() const { return file_.Path(); }

  // The aggregate times, or nullopt when the file's first line cannot be parsed; an error
  // naming the file when it cannot be read or is empty.
  [[nodiscard]] Result<std::optional<CpuTimes>> Read();

 private:
  ProcFile file_;
  double ticks_per_second_;
};

}  // namespace senlo::hoststats
