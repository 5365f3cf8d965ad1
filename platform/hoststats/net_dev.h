#pragma once

// Network byte counters summed over every interface, loopback included, from `net/dev` under
// the proc root.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/hoststats/proc_file.h"

namespace senlo::hoststats {

// Cumulative since boot.
struct NetCounters {
  uint64_t bytes_sent = 0;
  uint64_t bytes_recv = 0;
};

// Sums the interfaces of a `net/dev` text (two header lines, then "name: 16 counters" lines).
// Nullopt when the text lists no interface. A malformed line is an error naming its number.
[[nodiscard]] Result<std::optional<NetCounters>> ParseNetDevTotal(std::string_view text);

// Reads `net/dev` under the proc root. Not thread-safe; one per user.
class NetDevReader {
 public:
  explicit NetDevReader(const platform::Env& env);

  const std::string& Path() const { return file_.Path(); }

  // The sum over all interfaces, or nullopt when the file lists none. Errors name the file.
  [[nodiscard]] Result<std::optional<NetCounters>> ReadTotal();

 private:
  ProcFile file_;
};

}  // namespace senlo::hoststats
