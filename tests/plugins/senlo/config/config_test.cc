/*
 * Tests config loading for the plugin. ConfigLocations builds the ordered list of candidate files,
 * and LoadFirst decodes into a MonitoringConfig, stopping at the first file that opens and parses.
 * MonitoringConfig's getters turn the raw fields into an interval and bounded batch counts. Every
 * file is written into a TempDir, so each case controls exactly what exists on disk.
 */
#include "plugins/senlo/config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace senlo::plugin::config {
namespace {

using namespace std::chrono_literals;
using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::senlo::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// An explicit path comes first, then the fixed path under /etc, then config.yml in the working
// directory and next to the executable. An empty path or an absent directory drops that entry.
TEST(ConfigLocationsTest, OrderAndOptionalEntries) {
  EXPECT_THAT(ConfigLocations("/x/agent.yml", std::filesystem::path("/work"), std::filesystem::path("/opt/bin/senlo")),
              ElementsAre("/x/agent.yml", "/etc/tarvin-cloud-agent/plugins/senlo/config.yml", "/work/config.yml",
                          "/opt/bin/config.yml"));
  EXPECT_THAT(ConfigLocations("", std::nullopt, std::nullopt),
              ElementsAre("/etc/tarvin-cloud-agent/plugins/senlo/config.yml"));
  EXPECT_THAT(ConfigLocations("", std::nullopt, std::filesystem::path("/opt/bin/senlo")),
              ElementsAre("/etc/tarvin-cloud-agent/plugins/senlo/config.yml", "/opt/bin/config.yml"));
}

// Top-level keys are camelCase and metric keys are snake_case. The interval is kept as the raw
// string, and perfmon's telemetry_metric_name lands in name.
TEST(LoadFirstTest, DecodesAFullFile) {
  TempDir dir;
  const auto path = dir.WriteFile("config.yml", R"(
logDir: /var/log/senlo
telemetryInterval: 60s
telemetryBatchSize: 3
telemetryBatchCountInRing: 2
telemetry:
  sample: true
  metrics:
    - name: CpuUtilization
      unit: percent
      min_range: 0
      max_range: 100
      sample: 42.5
  perfmon:
    metrics:
      - path: \Processor(_Total)\% Processor Time
        telemetry_metric_name: CpuUtilization
        type: float
)");
  MonitoringConfig config;
  ASSERT_THAT(LoadFirst({path.string()}, config), IsOk());
  EXPECT_EQ(config.log_dir, "/var/log/senlo");
  EXPECT_EQ(config.telemetry_interval, "60s");
  EXPECT_EQ(config.telemetry_batch_size, 3);
  EXPECT_EQ(config.telemetry_batch_count_in_ring, 2);
  EXPECT_TRUE(config.telemetry.sample);
  ASSERT_EQ(config.telemetry.metrics.size(), 1u);
  const Metric& metric = config.telemetry.metrics[0];
  EXPECT_EQ(metric.name, "CpuUtilization");
  EXPECT_EQ(metric.unit, "percent");
  EXPECT_EQ(metric.min_range, 0);
  EXPECT_EQ(metric.max_range, 100);
  EXPECT_EQ(metric.sample, 42.5);
  ASSERT_EQ(config.telemetry.perfmon.metrics.size(), 1u);
  // The raw-string YAML holds single backslashes; the C++ literal needs them doubled.
  EXPECT_EQ(config.telemetry.perfmon.metrics[0].path, "\\Processor(_Total)\\% Processor Time");
  EXPECT_EQ(config.telemetry.perfmon.metrics[0].name, "CpuUtilization");
  EXPECT_EQ(config.telemetry.perfmon.metrics[0].type, "float");
}

// A location is skipped when it is missing, empty or not valid YAML. The first one that decodes
// supplies the config.
TEST(LoadFirstTest, TriesLocationsInOrder) {
  TempDir dir;
  const std::string missing = (dir.path() / "missing.yml").string();
  const std::string empty = dir.WriteFile("empty.yml", "").string();
  const std::string garbage = dir.WriteFile("garbage.yml", "logDir: [oops\n").string();
  const std::string first = dir.WriteFile("first.yml", "logDir: /first\n").string();
  const std::string second = dir.WriteFile("second.yml", "logDir: /second\n").string();
  const struct {
    std::string name;
    std::vector<std::string> locations;
    std::string log_dir;
  } kCases[] = {
      {"first wins", {first, second}, "/first"},
      {"missing skipped", {missing, second}, "/second"},
      {"empty skipped", {empty, first}, "/first"},
      {"garbage skipped", {garbage, missing, second}, "/second"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MonitoringConfig config;
    ASSERT_THAT(LoadFirst(c.locations, config), IsOk());
    EXPECT_EQ(config.log_dir, c.log_dir);
  }
}

// The bad file still sets logDir even though it comes after the value that failed. The good file
// then adds the batch size without resetting logDir.
TEST(LoadFirstTest, PartialDecodeOfAFailedFileIsKept) {
  TempDir dir;
  const std::string bad = dir.WriteFile("bad.yml", "telemetryBatchSize: lots\nlogDir: /from-bad\n").string();
  const std::string good = dir.WriteFile("good.yml", "telemetryBatchSize: 4\n").string();
  MonitoringConfig config;
  ASSERT_THAT(LoadFirst({bad, good}, config), IsOk());
  EXPECT_EQ(config.log_dir, "/from-bad");
  EXPECT_EQ(config.telemetry_batch_size, 4);
}

// When every location fails, the error of the last one tried is returned: an open error for a
// missing file, EOF for an empty one.
TEST(LoadFirstTest, AllFailingReturnsTheLastError) {
  TempDir dir;
  const std::string empty = dir.WriteFile("empty.yml", "").string();
  const std::string missing = (dir.path() / "missing.yml").string();
  MonitoringConfig config;
  EXPECT_THAT(LoadFirst({empty, missing}, config), HasError("open " + missing + ": no such file or directory"));
  EXPECT_THAT(LoadFirst({missing, empty}, config), HasError("EOF"));
}

// A parseable interval is used as given, even zero or negative; an empty or unitless one falls
// back to 10s. Batch size is bounded to 1..30 and ring count to 1..5, so 31 becomes 30, 9 becomes
// 5, and 0 or -2 becomes 1.
TEST(MonitoringConfigTest, GettersApplyDefaultsAndBounds) {
  const struct {
    std::string interval;
    int64_t batch_size;
    int64_t ring_count;
    std::chrono::nanoseconds want_interval;
    int64_t want_batch_size;
    int64_t want_ring_count;
  } kCases[] = {
      {"30s", 0, 0, 30s, 1, 1},     {"", 31, 9, 10s, 30, 5}, {"30", 30, 5, 10s, 30, 5},      {"-1s", -2, -2, -1s, 1, 1},
      {"1m30s", 12, 3, 90s, 12, 3}, {"0", 1, 1, 0s, 1, 1},   {"500ms", 29, 4, 500ms, 29, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.interval);
    MonitoringConfig config;
    config.telemetry_interval = c.interval;
    config.telemetry_batch_size = c.batch_size;
    config.telemetry_batch_count_in_ring = c.ring_count;
    EXPECT_EQ(config.GetTelemetryInterval(), c.want_interval);
    EXPECT_EQ(config.GetTelemetryBatchSize(), c.want_batch_size);
    EXPECT_EQ(config.GetTelemetryBatchCountInRing(), c.want_ring_count);
  }
}

}  // namespace
}  // namespace senlo::plugin::config
