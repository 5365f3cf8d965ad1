#pragma once

// Load averages from `loadavg` under the proc root.

#include <string_view>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/hoststats/proc_file.h"

namespace senlo::hoststats {

struct LoadAvg {
  double load1 = 0;
  double load5 = 0;
  double load15 = 0;
};

// Parses "0.52 0.58 0.59 1/467 12345"; only the three averages are required.
[[nodiscard]] Result<LoadAvg> ParseLoadAvg(std::string_view text);

// Reads `loadavg` under the proc root. Not thread-safe; one per user.
class LoadAvgReader {
 public:
  explicit LoadAvgReader(const platform::Env& env);
  // Errors name the file.
  [[nodiscard]] Result<LoadAvg> Read();

 private:
  ProcFile file_;
};

}  // namespace senlo::hoststats
