#pragma once

// One sampled data point, and a cycle: the ordered data points of one collection.
//
// Data points are made once and never modified. A cycle is shared, not copied, between the ring,
// the batches drained from it and the request built from them; the metadata is the catalogue's
// own entry, shared by every data point of that name.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "plugins/senlo/collector/catalogue.h"

namespace senlo::plugin::collector {

struct PSUtilDP {
  std::string name;
  double value = 0;
  std::chrono::system_clock::time_point timestamp;  // When this data point was made.
  const MetricMetadata* metadata = nullptr;         // The catalogue's entry; null when it has none.

  // "{CpuUtilization 12.5 2024-05-01T12:30:05Z}", for debug lines.
  std::string String() const;
};

using Cycle = std::vector<PSUtilDP>;
using CyclePtr = std::shared_ptr<const Cycle>;

// A data point of `name` and `value`, stamped with `clock`'s wall time, with the catalogue's
// metadata for `name`.
PSUtilDP MakeDataPoint(std::string_view name, double value, const platform::Clock& clock);

// "[{CpuUtilization 12.5 2024-05-01T12:30:05Z} {MemoryUtilization 40 ...}]".
std::string CycleString(const Cycle& cycle);

}  // namespace senlo::plugin::collector
