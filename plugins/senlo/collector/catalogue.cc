/*
 * Builds, on first use, a table from each collector metric name to its metadata: a unit and a
 * display name, plus a 0 to 100 range for percentages. Lookups by name go through CatalogueEntry,
 * which gives null for names not in the table.
 */
#include "plugins/senlo/collector/catalogue.h"

namespace senlo::plugin::collector {
namespace {

// Metadata with only the unit and display-name keys.
MetricMetadata Entry(std::string_view unit, std::string_view display_name) {
  return {{std::string(kUnitKey), std::string(unit)}, {std::string(kDisplayNameKey), std::string(display_name)}};
}

// Percent metrics also get range keys, stored as the strings "0" and "100".
MetricMetadata PercentEntry(std::string_view display_name) {
  MetricMetadata entry = Entry("Percent", display_name);
  entry.emplace(kMinRangeKey, "0");
  entry.emplace(kMaxRangeKey, "100");
  return entry;
}

// Ten metrics: two percentages, four disk and two network counters, the load average and the
// allocation-stall count.
MetricCatalogue Build() {
  MetricCatalogue catalogue;
  catalogue.emplace(kCpuUtilization, PercentEntry("CPU Utilization"));
  catalogue.emplace(kMemoryUtilization, PercentEntry("Memory Utilization"));
  catalogue.emplace(kDiskIopsRead, Entry("Operations", "Disk Read I/O"));
  catalogue.emplace(kDiskIopsWritten, Entry("Operations", "Disk Write I/O"));
  catalogue.emplace(kDiskBytesRead, Entry("Bytes", "Disk Read Bytes"));
  catalogue.emplace(kDiskBytesWritten, Entry("Bytes", "Disk Write Bytes"));
  catalogue.emplace(kNetworksBytesOut, Entry("Bytes", "Network Transmit Bytes"));
  catalogue.emplace(kNetworksBytesIn, Entry("Bytes", "Network Receive Bytes"));
  catalogue.emplace(kLoadAverage, Entry("NumberOfProcesses", "Load Average"));
  catalogue.emplace(kMemoryAllocationStalls, Entry("NumberOfStalls", "Memory Allocation Stalls"));
  return catalogue;
}

}  // namespace

const MetricCatalogue& Catalogue() {
  // Static-local initialization runs Build once, even when the first calls race.
  static const MetricCatalogue* const catalogue = new MetricCatalogue(Build());  // Never destroyed.
  return *catalogue;
}

// The returned pointer points into the never-destroyed catalogue, so it stays valid for the life
// of the process.
const MetricMetadata* CatalogueEntry(std::string_view name) {
  const MetricCatalogue& catalogue = Catalogue();
  auto it = catalogue.find(name);
  return it == catalogue.end() ? nullptr : &it->second;
}

}  // namespace senlo::plugin::collector
