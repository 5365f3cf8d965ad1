/*
 * Tests the fixed metric catalogue and MakeDataPoint. The catalogue must hold exactly the ten
 * listed metrics, each with its unit and display name, and the two percent metrics also carry a 0
 * to 100 range. Lookup is by exact name. Data points point at the shared catalogue entry and take
 * a fresh time from the clock on each call.
 */
#include "plugins/senlo/collector/catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugins/senlo/collector/data_point.h"
#include "tests/plugins/senlo/collector/test_support.h"

namespace senlo::plugin::collector {
namespace {

using ::testing::Pair;
using ::testing::UnorderedElementsAre;

TEST(CatalogueTest, HoldsExactlyTheTenMetrics) {
  const struct {
    const char* name;
    const char* unit;
    const char* display_name;
    bool percent;
  } kCases[] = {
      {"CpuUtilization", "Percent", "CPU Utilization", true},
      {"MemoryUtilization", "Percent", "Memory Utilization", true},
      {"DiskIopsRead", "Operations", "Disk Read I/O", false},
      {"DiskIopsWritten", "Operations", "Disk Write I/O", false},
      {"DiskBytesRead", "Bytes", "Disk Read Bytes", false},
      {"DiskBytesWritten", "Bytes", "Disk Write Bytes", false},
      {"NetworksBytesOut", "Bytes", "Network Transmit Bytes", false},
      {"NetworksBytesIn", "Bytes", "Network Receive Bytes", false},
      {"LoadAverage", "NumberOfProcesses", "Load Average", false},
      {"MemoryAllocationStalls", "NumberOfStalls", "Memory Allocation Stalls", false},
  };
  // Equal size plus every listed name being found rules out both missing and extra entries.
  EXPECT_EQ(Catalogue().size(), std::size(kCases));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const MetricMetadata* entry = CatalogueEntry(c.name);
    ASSERT_NE(entry, nullptr);
    // UnorderedElementsAre allows no other keys: four for percent metrics, two for the rest.
    if (c.percent) {
      EXPECT_THAT(*entry, UnorderedElementsAre(Pair("unit", c.unit), Pair("displayName", c.display_name),
                                               Pair("minRange", "0"), Pair("maxRange", "100")));
    } else {
      EXPECT_THAT(*entry, UnorderedElementsAre(Pair("unit", c.unit), Pair("displayName", c.display_name)));
    }
  }
}

TEST(CatalogueTest, LookupIsExactAndCaseSensitive) {
  // Lookup does not fold case or trim spaces, and the empty name has no entry.
  EXPECT_EQ(CatalogueEntry("cpuutilization"), nullptr);
  EXPECT_EQ(CatalogueEntry("CpuUtilization "), nullptr);
  EXPECT_EQ(CatalogueEntry(""), nullptr);
}

TEST(DataPointTest, SharesTheCatalogueEntryAndTakesItsOwnTime) {
  // The test expects b's time to be later than a's, so MakeDataPoint reads the clock on each call.
  testing::FakeClock clock{kTicking};
  const PSUtilDP a = MakeDataPoint(kCpuUtilization, 12.5, clock);
  const PSUtilDP b = MakeDataPoint(kCpuUtilization, 13, clock);
  const PSUtilDP unknown = MakeDataPoint("Custom", 1, clock);
  EXPECT_EQ(a.name, "CpuUtilization");
  EXPECT_EQ(a.value, 12.5);
  EXPECT_EQ(a.metadata, CatalogueEntry(kCpuUtilization));  // The same entry, not a copy.
  EXPECT_EQ(a.metadata, b.metadata);
  EXPECT_LT(a.timestamp, b.timestamp);
  // An unknown name still gives a data point, with null metadata.
  EXPECT_EQ(unknown.metadata, nullptr);
}

}  // namespace
}  // namespace senlo::plugin::collector
