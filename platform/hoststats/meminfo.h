#pragma once

// Virtual memory totals from `meminfo` under the proc root.

#include <cstdint>
#include <string_view>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/hoststats/proc_file.h"

namespace senlo::hoststats {

struct VirtualMemory {
  uint64_t total = 0;      // Bytes of usable memory.
  uint64_t available = 0;  // Bytes available to new allocations without swapping.
};

// Parses a `meminfo` text. Errors describe the missing or bad line; the caller names the file.
[[nodiscard]] Result<VirtualMemory> ParseMeminfo(std::string_view text);

// Reads `meminfo` under the proc root. Not thread-safe; one per user.
class MeminfoReader {
 public:
  explicit MeminfoReader(const platform::Env& env);
  // Errors name the file.
  [[nodiscard]] Result<VirtualMemory> Read();

 private:
  ProcFile file_;
};

}  // namespace senlo::hoststats
