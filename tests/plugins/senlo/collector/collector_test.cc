/*
 * Tests the Collector, which builds one cycle of data points per call. It either reads the host
 * through a proc tree named by HOST_PROC and a sys block directory, or, in sample mode, reports
 * values taken from the telemetry config without touching the host. The fixture pairs a ProcTree
 * with a temporary sys tree in which sda and nvme0n1 are whole disks, and with a ticking fake
 * clock, so every reading gets its own increasing timestamp. Tests copy a proc fixture, call
 * NewCollector then CollectMetrics, and check names, order, catalogue metadata, values and the
 * captured log lines.
 */
#include "plugins/senlo/collector/collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>

#include "agent/common/logger/logger.h"
#include "tests/plugins/senlo/collector/test_support.h"
#include "tests/testing/captured_log.h"
#include "tests/testing/matchers.h"

namespace senlo::plugin::collector {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class CollectorTest : public ::testing::Test {
 protected:
  CollectorTest() {
    // Gives sda and nvme0n1 a device entry so the disk collector counts both as whole disks when
    // it sums the fixture's diskstats.
    std::filesystem::create_directories(sys_.path() / "block" / "sda" / "device");
    std::filesystem::create_directories(sys_.path() / "block" / "nvme0n1" / "device");
  }

  // Builds a new collector on every call, sharing tree_.env and clock_, and points it at this
  // fixture's sys block root instead of the host's.
  Collector NewCollector() {
    return Collector(tree_.env, clock_, {.sys_block_root = (sys_.path() / "block").string()});
  }

  // Flattens a cycle to its point names in order, so a whole sequence can be matched at once.
  static std::vector<std::string> Names(const Cycle& cycle) {
    std::vector<std::string> names;
    for (const PSUtilDP& point : cycle) names.push_back(point.name);
    return names;
  }

  ProcTree tree_;
  testing::TempDir sys_;
  // Ticking settings: each clock reading comes 1 ms after the last and sleeps return at once. This
  // is why the points of one cycle have strictly increasing timestamps.
  testing::FakeClock clock_{kTicking};
};

// A null config and a config with sample off both take the host path. The metric listed in the off
// config plays no part.
TEST_F(CollectorTest, HostModeYieldsTenPointsInOrder) {
  tree_.CopyFixture("modern");
  Collector collector = NewCollector();
  const config::TelemetryConfig host{.sample = false, .metrics = {{.name = "Ignored", .sample = 1}}};
  // The cast gives the initializer list a single element type, so nullptr and &host can share one
  // loop.
  for (const config::TelemetryConfig* config : {static_cast<const config::TelemetryConfig*>(nullptr), &host}) {
    SCOPED_TRACE(config == nullptr ? "no config" : "sample off");
    CyclePtr cycle = collector.CollectMetrics(config);
    ASSERT_NE(cycle, nullptr);
    EXPECT_THAT(Names(*cycle), ElementsAre("CpuUtilization", "MemoryUtilization", "DiskIopsRead", "DiskIopsWritten",
                                           "DiskBytesRead", "DiskBytesWritten", "NetworksBytesOut", "NetworksBytesIn",
                                           "LoadAverage", "MemoryAllocationStalls"));
    for (size_t i = 0; i < cycle->size(); ++i) {
      // Each point carries the catalogue entry for its own name. Each timestamp is later than the
      // previous one because the ticking clock advances on every read.
      EXPECT_EQ((*cycle)[i].metadata, CatalogueEntry((*cycle)[i].name));
      if (i > 0) {
        EXPECT_LT((*cycle)[i - 1].timestamp, (*cycle)[i].timestamp);  // Each its own reading.
      }
    }
    // Index 1 is memory at 75 percent. Index 2 is read IOPS, 110 summed over sda and nvme0n1.
    // Index 8 is the fixture's one-minute load average.
    EXPECT_EQ((*cycle)[1].value, 75);
    EXPECT_EQ((*cycle)[2].value, 110);
    EXPECT_EQ((*cycle)[8].value, 0.52);
  }
}

// One short diskstats line fails the whole disk collector, so all four disk points drop out and
// the other six remain in their usual order. The failure is logged once, naming the file and the
// line.
TEST_F(CollectorTest, FailingDiskLeavesSixPoints) {
  tree_.CopyFixture("modern");
  // Five fields where at least 14 are needed.
  tree_.Write("diskstats", "8 0 sda 1 2\n");
  testing::CapturedLog log;
  CyclePtr cycle = NewCollector().CollectMetrics(nullptr);
  EXPECT_THAT(Names(*cycle), ElementsAre("CpuUtilization", "MemoryUtilization", "NetworksBytesOut", "NetworksBytesIn",
                                         "LoadAverage", "MemoryAllocationStalls"));
  EXPECT_THAT(log.Lines(), ElementsAre(tree_.Path("diskstats") + ": line 1: expected at least 14 fields"));
}

// A tree where every file is bad gives an empty cycle; each collector's error names its file.
TEST_F(CollectorTest, EveryCollectorFailingGivesAnEmptyCycle) {
  // The broken and empty fixtures, plus a tree with no files at all. The missing case copies
  // nothing, so every open fails.
  for (const char* fixture : {"broken", "empty", "missing"}) {
    SCOPED_TRACE(fixture);
    ProcTree tree;
    if (std::string(fixture) != "missing") tree.CopyFixture(fixture);
    testing::CapturedLog log;
    CyclePtr cycle =
        Collector(tree.env, clock_, {.sys_block_root = (sys_.path() / "block").string()}).CollectMetrics(nullptr);
    EXPECT_THAT(*cycle, IsEmpty());
    // Each of the six source files is named in at least one logged line. The exact wording for
    // each collector is checked in that collector's own test.
    for (const char* file : {"stat", "meminfo", "diskstats", "net/dev", "loadavg", "vmstat"}) {
      EXPECT_THAT(log.Lines(), Contains(HasSubstr(tree.Path(file)))) << file;
    }
  }
}

// Sample mode emits one point per configured metric, in config order, and never reads the proc
// tree.
TEST_F(CollectorTest, SampleModeReportsConfiguredValuesWithoutReadingTheHost) {
  testing::CapturedLog log;  // The proc tree is empty: any host read would log a failure.
  Collector collector = NewCollector();
  // CpuUtilization is listed twice with different samples, so duplicate names still produce two
  // points.
  const config::TelemetryConfig config{.sample = true,
                                       .metrics = {{.name = "CpuUtilization", .sample = 1},
                                                   {.name = "Custom", .sample = 2},
                                                   {.name = "CpuUtilization", .sample = 3}}};
  CyclePtr cycle = collector.CollectMetrics(&config);
  ASSERT_EQ(cycle->size(), 3u);
  EXPECT_THAT(Names(*cycle), ElementsAre("CpuUtilization", "Custom", "CpuUtilization"));
  EXPECT_EQ((*cycle)[0].value, 1);
  EXPECT_EQ((*cycle)[1].value, 2);
  EXPECT_EQ((*cycle)[2].value, 1);  // The first entry of the name wins.
  EXPECT_EQ((*cycle)[0].metadata, CatalogueEntry("CpuUtilization"));
  // A name missing from the catalogue gets null metadata rather than an error.
  EXPECT_EQ((*cycle)[1].metadata, nullptr);
  // Sampled points are still stamped one by one from the clock.
  EXPECT_LT((*cycle)[0].timestamp, (*cycle)[2].timestamp);

  // An empty metric list gives an empty cycle, but the mode line is still logged.
  const config::TelemetryConfig empty{.sample = true};
  EXPECT_THAT(*collector.CollectMetrics(&empty), IsEmpty());
  // Each sample-mode call logs this line once: two calls, two lines.
  EXPECT_THAT(log.Lines(), ElementsAre("collecting samples only", "collecting samples only"));
}

// TZ is pinned to UTC so formatted times do not depend on the host zone. With debug on, one call
// logs a header line, then the whole cycle as a single bracketed line of {name value time} items.
// Trailing zeros of the milliseconds are dropped, as in .01Z for the tenth reading.
TEST_F(CollectorTest, DebugLinesListTheCycle) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  tree_.CopyFixture("modern");
  testing::CapturedLog log;
  logger::SetDebugEnabled(true);
  CyclePtr cycle = NewCollector().CollectMetrics(nullptr);
  // Debug is switched off right after the call so later tests in the process log no debug lines.
  logger::SetDebugEnabled(false);
  ASSERT_EQ(cycle->size(), 10u);
  EXPECT_THAT(log.Lines(), ElementsAre("collected data points:",
                                       AllOf(StartsWith("[{CpuUtilization 0 2024-05-01T12:30:05.001Z} "
                                                        "{MemoryUtilization 75 2024-05-01T12:30:05.002Z} "
                                                        "{DiskIopsRead 110 2024-05-01T12:30:05.003Z} "),
                                             HasSubstr("{MemoryAllocationStalls 16 2024-05-01T12:30:05.01Z}]"))));
}

// With debug off, a successful host cycle writes nothing to the log.
TEST_F(CollectorTest, DebugLinesOnlyWithDebug) {
  tree_.CopyFixture("modern");
  testing::CapturedLog log;
  NewCollector().CollectMetrics(nullptr);
  EXPECT_THAT(log.Lines(), IsEmpty());
}

}  // namespace
}  // namespace senlo::plugin::collector
