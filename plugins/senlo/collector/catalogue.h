#pragma once

// The metric catalogue: for each metric that host collection yields, the attributes that travel
// with its data points into the posted request. Built once, never changed, never destroyed, so
// entries are shared by pointer and need no lock.

#include <map>
#include <string>
#include <string_view>

namespace senlo::plugin::collector {

// Attribute name to value: "unit", "displayName" and, for percentages, "minRange" and "maxRange".
using MetricMetadata = std::map<std::string, std::string>;

inline constexpr std::string_view kCpuUtilization = "CpuUtilization";
inline constexpr std::string_view kMemoryUtilization = "MemoryUtilization";
inline constexpr std::string_view kDiskIopsRead = "DiskIopsRead";
inline constexpr std::string_view kDiskIopsWritten = "DiskIopsWritten";
inline constexpr std::string_view kDiskBytesRead = "DiskBytesRead";
inline constexpr std::string_view kDiskBytesWritten = "DiskBytesWritten";
inline constexpr std::string_view kNetworksBytesOut = "NetworksBytesOut";
inline constexpr std::string_view kNetworksBytesIn = "NetworksBytesIn";
inline constexpr std::string_view kLoadAverage = "LoadAverage";
inline constexpr std::string_view kMemoryAllocationStalls = "MemoryAllocationStalls";

inline constexpr std::string_view kUnitKey = "unit";
inline constexpr std::string_view kDisplayNameKey = "displayName";
inline constexpr std::string_view kMinRangeKey = "minRange";
inline constexpr std::string_view kMaxRangeKey = "maxRange";

using MetricCatalogue = std::map<std::string, MetricMetadata, std::less<>>;

// The whole catalogue, keyed by metric name.
const MetricCatalogue& Catalogue();

// The catalogue's own entry for `name` (exact, case-sensitive), or null when it has none.
const MetricMetadata* CatalogueEntry(std::string_view name);

}  // namespace senlo::plugin::collector
