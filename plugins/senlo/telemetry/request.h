#pragma once

// The contents of one metric post, built from drained cycles and the instance document.
//
//   MetricRequest request = GetRequest(instance_metadata, cycles, Namespace::kProduction);
//
// These records carry what the monitoring service's PostMetricData request needs; the monitoring
// client's adapter turns them into its wire records. Data points are never merged: each one
// becomes one MetricDataDetails with one Datapoint.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/kiv/instancemetadata/records.h"
#include "plugins/senlo/collector/data_point.h"

namespace senlo::plugin::telemetry {

inline constexpr std::string_view kMetricNamespace = "kiv_computeagent";
inline constexpr std::string_view kDevMetricNamespace = "dev_kiv_computeagent";
inline constexpr std::string_view kBatchAtomicityAtomic = "ATOMIC";
inline constexpr std::string_view kDefaultInstancePoolId = "Default";
inline constexpr std::string_view kDefaultDedicatedVmHostId = "DefaultVmHostId";

// -dev posts under a namespace of its own.
enum class Namespace { kProduction, kDev };

using Dimensions = std::map<std::string, std::string>;

struct Datapoint {
  std::chrono::system_clock::time_point timestamp;
  double value = 0;
  int64_t count = 1;
};

struct MetricDataDetails {
  std::string metric_namespace;
  std::string compartment_id;
  std::string name;
  std::shared_ptr<const Dimensions> dimensions;  // One map shared by every detail of a request.
  std::vector<Datapoint> datapoints;
  const collector::MetricMetadata* metadata = nullptr;  // The catalogue's entry; null when absent.
};

struct MetricRequest {
  std::vector<MetricDataDetails> metric_data;
  std::string batch_atomicity{kBatchAtomicityAtomic};

  // A readable one-line form for the dry-run log.
  std::string String() const;
};

// The data points of all cycles, cycle by cycle, each in its own order. Logs the counts at debug.
std::vector<const collector::PSUtilDP*> FlattenDataPoints(std::span<const collector::CyclePtr> cycles);

// The nine dimensions; pool and dedicated host fall back to "Default" and "DefaultVmHostId".
Dimensions GetDimensions(const instancemetadata::InstanceMetadata& instance);

// One detail per data point, in order, all sharing one dimension map.
std::vector<MetricDataDetails> GetMDD(const instancemetadata::InstanceMetadata& instance,
                                      std::span<const collector::PSUtilDP* const> points, Namespace ns);

// The request for the drained `cycles`, batch atomicity "ATOMIC".
MetricRequest GetRequest(const instancemetadata::InstanceMetadata& instance,
                         std::span<const collector::CyclePtr> cycles, Namespace ns);

}  // namespace senlo::plugin::telemetry
