/*
 * Tests how a metric request is built from instance metadata and collected cycles. GetRequest
 * flattens the cycles in order and gives each data point its own detail, with all details sharing
 * one dimensions map. GetDimensions, GetMDD and String cover the dimension defaults, the
 * namespace, the per-metric metadata and the text form.
 */
#include "plugins/senlo/telemetry/request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/plugins/senlo/telemetry/fakes.h"

namespace senlo::plugin::telemetry {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Key;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Values run base, base+1, and so on, and every point is stamped with the clock's current time;
// the fake clock is never advanced, so each timestamp equals clock.Now().
collector::CyclePtr CycleOf(int points, double base, const platform::Clock& clock) {
  auto cycle = std::make_shared<collector::Cycle>();
  for (int i = 0; i < points; ++i) cycle->push_back(collector::MakeDataPoint("CpuUtilization", base + i, clock));
  return cycle;
}

TEST(RequestTest, OneDetailPerDataPointSharingTheDimensions) {
  testing::FakeClock clock;
  const std::vector<collector::CyclePtr> cycles = {CycleOf(10, 0, clock), CycleOf(10, 100, clock)};
  const MetricRequest request = GetRequest(TestInstance(), cycles, Namespace::kProduction);
  // Two cycles of ten points give twenty details, one per point.
  ASSERT_EQ(request.metric_data.size(), 20u);
  EXPECT_EQ(request.batch_atomicity, "ATOMIC");
  for (size_t i = 0; i < request.metric_data.size(); ++i) {
    SCOPED_TRACE(i);
    const MetricDataDetails& d = request.metric_data[i];
    EXPECT_EQ(d.metric_namespace, "kiv_computeagent");
    EXPECT_EQ(d.compartment_id, "kivid1.compartment.test");
    EXPECT_EQ(d.name, "CpuUtilization");
    // dimensions is a pointer, so this checks that every detail points at the very same map
    // object, not merely an equal one.
    EXPECT_EQ(d.dimensions, request.metric_data[0].dimensions);  // One map, shared.
    ASSERT_EQ(d.datapoints.size(), 1u);
    // Details follow cycle order: indices 0 to 9 hold 0 to 9 from the first cycle, and 10 to 19
    // hold 100 to 109 from the second.
    EXPECT_EQ(d.datapoints[0].value, i < 10 ? static_cast<double>(i) : 100.0 + static_cast<double>(i - 10));
    EXPECT_EQ(d.datapoints[0].count, 1);
    EXPECT_EQ(d.datapoints[0].timestamp, clock.Now());
  }
  // Nine entries: the seven instance fields plus the pool and the dedicated host, whether these
  // are set or defaulted.
  EXPECT_EQ(request.metric_data[0].dimensions->size(), 9u);
}

TEST(RequestTest, Dimensions) {
  const struct {
    const char* pool;
    const char* host;
    const char* want_pool;
    const char* want_host;
  } kCases[] = {
      {"", "", "Default", "DefaultVmHostId"},
      {"kivid1.pool", "kivid1.host", "kivid1.pool", "kivid1.host"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want_pool);
    instancemetadata::InstanceMetadata instance = TestInstance();
    // An empty pool or dedicated host id is replaced by a default, while the empty display name is
    // kept as it is.
    instance.instance_pool_id = c.pool;
    instance.dedicated_vm_host_id = c.host;
    instance.display_name = "";  // Empty values stay, as empty texts.
    EXPECT_THAT(GetDimensions(instance),
                UnorderedElementsAre(Pair("resourceId", "kivid1.instance.test"), Pair("availabilityDomain", "AD-1"),
                                     Pair("region", "test-region-1"), Pair("imageId", "kivid1.image.test"),
                                     Pair("shape", "Shape.Test.1"), Pair("resourceDisplayName", ""),
                                     Pair("faultDomain", "FAULT-DOMAIN-2"), Pair("instancePoolId", c.want_pool),
                                     Pair("dedicatedVmHostId", c.want_host)));
  }
}

TEST(RequestTest, NamespaceAndMetadata) {
  testing::FakeClock clock;
  const collector::Cycle cycle = {collector::MakeDataPoint("CpuUtilization", 1, clock),
                                  collector::MakeDataPoint("SampleOnly", 2, clock)};
  // The pointers borrow from cycle, which must outlive them.
  const std::vector<const collector::PSUtilDP*> points = {&cycle[0], &cycle[1]};
  const auto details = GetMDD(TestInstance(), points, Namespace::kDev);
  ASSERT_EQ(details.size(), 2u);
  for (const auto& d : details) EXPECT_EQ(d.metric_namespace, "dev_kiv_computeagent");
  ASSERT_NE(details[0].metadata, nullptr);
  // Only CpuUtilization gets a metadata map with these four keys; the SampleOnly point gets null
  // metadata.
  EXPECT_THAT(*details[0].metadata,
              UnorderedElementsAre(Key("unit"), Key("displayName"), Key("minRange"), Key("maxRange")));
  EXPECT_EQ(details[1].metadata, nullptr);
}

TEST(RequestTest, FlattenKeepsCycleOrder) {
  testing::FakeClock clock;
  // The empty middle cycle contributes nothing, and order is kept both across and within cycles.
  const std::vector<collector::CyclePtr> cycles = {CycleOf(2, 1, clock), CycleOf(0, 0, clock), CycleOf(1, 9, clock)};
  std::vector<double> values;
  for (const collector::PSUtilDP* p : FlattenDataPoints(cycles)) values.push_back(p->value);
  EXPECT_THAT(values, ElementsAre(1, 2, 9));
}

TEST(RequestTest, StringShowsTheRequest) {
  testing::FakeClock clock;
  const std::vector<collector::CyclePtr> cycles = {CycleOf(1, 12.5, clock)};
  const std::string text = GetRequest(TestInstance(), cycles, Namespace::kDev).String();
  // The text form writes dimensions as map[...] with availabilityDomain as the first entry shown.
  EXPECT_THAT(text, HasSubstr("{MetricData:[{Namespace:dev_kiv_computeagent CompartmentId:kivid1.compartment.test "
                              "Name:CpuUtilization Dimensions:map[availabilityDomain:AD-1 "));
  // The timestamp is the fake clock's time in UTC, and the value prints as 12.5 with count 1.
  EXPECT_THAT(text, HasSubstr("Datapoints:[{Timestamp:2024-05-01T12:30:05Z Value:12.5 Count:1}]"));
  EXPECT_THAT(text, HasSubstr("] BatchAtomicity:ATOMIC}"));
}

}  // namespace
}  // namespace senlo::plugin::telemetry
