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
  double User = 0;
  double System = 0;
  double Idle = 0;
  double Nice = 0;
  double Iowait = 0;
  double Irq = 0;
  double Softirq = 0;
  double Steal = 0;
  double Guest = 0;
  double GuestNice = 0;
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
