/*
 * Tests the memory and load collectors. MemoryPercent turns total and available memory into a used
 * percentage. MemoryCollector reads meminfo through the proc tree into a MemoryUtilization point,
 * and LoadCollector reads loadavg into a LoadAverage point carrying the one-minute value. The
 * failure cases pin both the errors and how many log lines each collector writes.
 */
#include "plugins/senlo/collector/memory_load.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/plugins/senlo/collector/test_support.h"
#include "tests/testing/captured_log.h"
#include "tests/testing/matchers.h"

namespace senlo::plugin::collector {
namespace {

using ::testing::ElementsAre;
using testing::HasError;
using ::testing::HasSubstr;
using testing::IsOk;

// Used share is (total - available) / total * 100, clamped to 100. For example, 8 GiB with 2
// available gives 75, and 3 with 2 available gives 100/3.
TEST(MemoryPercentTest, Table) {
  constexpr uint64_t kGiB = 1ull << 30;
  const struct {
    uint64_t total, available;
    double want;
  } kCases[] = {
      {8 * kGiB, 2 * kGiB, 75}, {8 * kGiB, 8 * kGiB, 0},
      {8 * kGiB, 0, 100},       {8 * kGiB, 9 * kGiB, 100},  // The unsigned difference wraps; the clamp lowers it.
      {3, 2, 100.0 / 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.available);
    EXPECT_DOUBLE_EQ(MemoryPercent(c.total, c.available), c.want);
  }
}

// Both fixture trees must parse; modern gives 75 percent and old gives 50.
TEST(MemoryCollectorTest, ReadsTheFixtureTrees) {
  const struct {
    const char* tree;
    double want;
  } kCases[] = {{"modern", 75}, {"old", 50}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tree);
    ProcTree tree;
    tree.CopyFixture(c.tree);
    testing::FakeClock clock{kTicking};
    Result<PSUtilDP> point = MemoryCollector(tree.env, clock).GetMemDP();
    ASSERT_THAT(point, IsOk());
    EXPECT_EQ(point->name, "MemoryUtilization");
    EXPECT_DOUBLE_EQ(point->value, c.want);
  }
}

TEST(LoadCollectorTest, ReportsTheOneMinuteAverage) {
  ProcTree tree;
  tree.CopyFixture("modern");
  testing::FakeClock clock{kTicking};
  Result<PSUtilDP> point = LoadCollector(tree.env, clock).GetLoadAvgDP();
  ASSERT_THAT(point, IsOk());
  EXPECT_EQ(point->name, "LoadAverage");
  EXPECT_DOUBLE_EQ(point->value, 0.52);
}

// Which lines a failure writes, and how often, is part of the behaviour.
TEST(MemoryLoadFailureTest, LogLines) {
  ProcTree tree;
  testing::FakeClock clock{kTicking};
  testing::CapturedLog log;
  // A missing meminfo logs the same failure line twice for a single call.
  const std::string missing = "open " + tree.Path("meminfo") + ": no such file or directory";
  EXPECT_THAT(MemoryCollector(tree.env, clock).GetMemDP(), HasError(missing));
  EXPECT_THAT(log.Lines(), ElementsAre("failed to get virtual memory err: " + missing,
                                       "failed to get virtual memory err: " + missing));

  log.Clear();
  // A zero total is rejected, so the percentage never divides by zero; this path logs once.
  tree.Write("meminfo", "MemTotal: 0 kB\nMemAvailable: 0 kB\n");
  EXPECT_THAT(MemoryCollector(tree.env, clock).GetMemDP(),
              HasError(std::string("virtual total memory cannot be zero")));
  EXPECT_THAT(log.Lines(), ElementsAre("failed to get virtual memory err: virtual total memory cannot be zero"));

  log.Clear();
  // One value where three are needed. The single failure is logged under two different prefixes.
  tree.Write("loadavg", "0.52\n");
  const std::string bad = tree.Path("loadavg") + ": expected three load averages";
  EXPECT_THAT(LoadCollector(tree.env, clock).GetLoadAvgDP(), HasError(bad));
  EXPECT_THAT(log.Lines(), ElementsAre("failed to get CPU load err: " + bad, "failed to get load average err: " + bad));
}

}  // namespace
}  // namespace senlo::plugin::collector
