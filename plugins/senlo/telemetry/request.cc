/*
 * Builds a metric request from collected cycles and renders it for the dry-run log. GetRequest
 * flattens the cycles into data-point pointers, and GetMDD turns each point into a detail that
 * shares one map from GetDimensions. The details hold pointers into the cycles and into the
 * catalogue, so those must outlive the request. String walks the details through AppendDetails and
 * AppendMap and produces a `{Field:value ...}` form.
 */
#include "plugins/senlo/telemetry/request.h"

#include "agent/common/logger/logger.h"
#include "platform/gofmt/float.h"
#include "platform/gofmt/time.h"

namespace senlo::plugin::telemetry {
namespace {

// std::map iterates in key order, so the output is sorted: {"b":"2","a":"1"} prints as "map[a:1
// b:2]".
void AppendMap(std::string& out, const std::map<std::string, std::string>& map) {
  out += "map[";
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out += ' ';
    first = false;
    out += key;
    out += ':';
    out += value;
  }
  out += ']';
}

void AppendDetails(std::string& out, const MetricDataDetails& d) {
  out += "{Namespace:" + d.metric_namespace + " CompartmentId:" + d.compartment_id + " Name:" + d.name;
  out += " Dimensions:";
  // A null map leaves "Dimensions:" followed directly by " Datapoints:[".
  if (d.dimensions) AppendMap(out, *d.dimensions);
  out += " Datapoints:[";
  for (size_t i = 0; i < d.datapoints.size(); ++i) {
    const Datapoint& p = d.datapoints[i];
    if (i > 0) out += ' ';
    out += "{Timestamp:";
    // A zero offset renders the timestamp as UTC.
    gofmt::AppendRFC3339Nano(out, std::chrono::time_point_cast<std::chrono::nanoseconds>(p.timestamp),
                             std::chrono::seconds(0));
    out += " Value:";
    gofmt::AppendFloatV(out, p.value);
    out += " Count:" + std::to_string(p.count) + "}";
  }
  out += ']';
  // Unlike Dimensions, the whole Metadata section is left out when there is no catalogue entry.
  if (d.metadata != nullptr) {
    out += " Metadata:";
    AppendMap(out, *d.metadata);
  }
  out += '}';
}

}  // namespace

std::string MetricRequest::String() const {
  std::string out = "{MetricData:[";
  for (size_t i = 0; i < metric_data.size(); ++i) {
    if (i > 0) out += ' ';
    AppendDetails(out, metric_data[i]);
  }
  out += "] BatchAtomicity:" + batch_atomicity + "}";
  return out;
}

std::vector<const collector::PSUtilDP*> FlattenDataPoints(std::span<const collector::CyclePtr> cycles) {
  size_t total = 0;
  // The first pass only counts points, so the vector is allocated once. Null cycles are skipped in
  // both passes.
  for (const collector::CyclePtr& cycle : cycles) total += cycle ? cycle->size() : 0;
  std::vector<const collector::PSUtilDP*> points;
  points.reserve(total);
  for (const collector::CyclePtr& cycle : cycles) {
    if (!cycle) continue;
    // The pointers address elements inside each cycle, so they stay valid only while the caller
    // keeps those cycles alive.
    for (const collector::PSUtilDP& point : *cycle) points.push_back(&point);
  }
  // Debug line reporting how many cycles went in and how many points came out.
  logger::Debugf("flatten metric cycles count: %v into datapoints count: %v", cycles.size(), points.size());
  return points;
}

Dimensions GetDimensions(const instancemetadata::InstanceMetadata& instance) {
  // Every key is always present. Only the pool and dedicated-host entries substitute a default
  // when the instance reports an empty value.
  return Dimensions{
      {"resourceId", instance.id},
      {"availabilityDomain", instance.availability_domain},
      {"region", instance.canonical_region_name},
      {"imageId", instance.image},
      {"shape", instance.shape},
      {"resourceDisplayName", instance.display_name},
      {"faultDomain", instance.fault_domain},
      {"instancePoolId",
       instance.instance_pool_id.empty() ? std::string(kDefaultInstancePoolId) : instance.instance_pool_id},
      {"dedicatedVmHostId",
       instance.dedicated_vm_host_id.empty() ? std::string(kDefaultDedicatedVmHostId) : instance.dedicated_vm_host_id},
  };
}

std::vector<MetricDataDetails> GetMDD(const instancemetadata::InstanceMetadata& instance,
                                      std::span<const collector::PSUtilDP* const> points, Namespace ns) {
  // One map is built per request and shared by pointer, instead of one copy per point.
  const auto dimensions = std::make_shared<const Dimensions>(GetDimensions(instance));
  const std::string_view metric_namespace = ns == Namespace::kDev ? kDevMetricNamespace : kMetricNamespace;
  std::vector<MetricDataDetails> details;
  details.reserve(points.size());
  for (const collector::PSUtilDP* point : points) {
    // For example, 3 cycles of 5 points give 15 details, each holding a single datapoint with
    // count 1 and the same compartment.
    details.push_back(MetricDataDetails{
        .metric_namespace = std::string(metric_namespace),
        .compartment_id = instance.compartment_id,
        .name = point->name,
        .dimensions = dimensions,
        .datapoints = {Datapoint{.timestamp = point->timestamp, .value = point->value, .count = 1}},
        .metadata = point->metadata,
    });
  }
  return details;
}

MetricRequest GetRequest(const instancemetadata::InstanceMetadata& instance,
                         std::span<const collector::CyclePtr> cycles, Namespace ns) {
  const std::vector<const collector::PSUtilDP*> points = FlattenDataPoints(cycles);
  // `batch_atomicity` keeps its default of "ATOMIC".
  return MetricRequest{.metric_data = GetMDD(instance, points, ns)};
}

}  // namespace senlo::plugin::telemetry
