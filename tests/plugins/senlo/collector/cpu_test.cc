/*
 * Tests CPU busy percentages and the CpuCollector that derives them from reads of stat.
 * CalculateBusy compares two CpuTimes samples, and CalculateAllBusy pairs per-CPU samples by
 * position. CpuCollector keeps the last times it read, so each GetCPUDP call measures the span
 * since the previous read; on its first call it reads, sleeps a second, and reads again. The tests
 * rewrite stat between calls, drive sleeps with a fake clock, and check values, errors and the
 * single log line written for each failure.
 */
#include "plugins/senlo/collector/cpu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "tests/plugins/senlo/collector/test_support.h"
#include "tests/testing/captured_log.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/matchers.h"

namespace senlo::plugin::collector {
namespace {

using hoststats::CpuTimes;
using ::testing::ElementsAre;
using testing::HasError;
using ::testing::HasSubstr;
using testing::IsOk;

// Busy share is the growth of non-idle time over the growth of total time, with idle and iowait
// counted as idle and guest and guest_nice as busy, clamped to 0..100. For example, 100 busy of
// 400 moving to 150 of 500 is 50 over 100, so 50. When busy grows but total does not, the expected
// result is 100.
TEST(CalculateBusyTest, Table) {
  const struct {
    const char* name;
    CpuTimes previous, current;
    double want;
  } kCases[] = {
      {"busy 100/400 to 150/500", {.user = 100, .idle = 300}, {.user = 150, .idle = 350}, 50},
      {"busy unchanged, total grew", {.user = 100, .idle = 300}, {.user = 100, .idle = 400}, 0},
      {"busy fell", {.user = 100, .idle = 300}, {.user = 90, .idle = 400}, 0},
      {"busy grew, total did not", {.user = 100, .idle = 300}, {.user = 150, .idle = 200}, 100},
      {"only iowait grew", {.user = 100, .idle = 300}, {.user = 100, .idle = 300, .iowait = 10}, 0},
      {"only idle grew", {.user = 100, .idle = 300}, {.user = 100, .idle = 310}, 0},
      {"only guest grew", {.user = 100, .idle = 300}, {.user = 100, .idle = 300, .guest = 10}, 100},
      {"only guest nice grew", {.user = 100, .idle = 300}, {.user = 100, .idle = 300, .guest_nice = 1}, 100},
      {"only system grew", {.user = 100, .idle = 300}, {.user = 100, .system = 5, .idle = 300}, 100},
      {"only nice grew", {.user = 100, .idle = 300}, {.user = 100, .idle = 300, .nice = 5}, 100},
      {"only irq grew", {.user = 100, .idle = 300}, {.user = 100, .idle = 300, .irq = 5}, 100},
      {"only softirq grew", {.user = 100, .idle = 300}, {.user = 100, .idle = 300, .softirq = 5}, 100},
      {"only steal grew", {.user = 100, .idle = 300}, {.user = 100, .idle = 300, .steal = 5}, 100},
      {"idle fell: clamped", {.user = 100, .idle = 300}, {.user = 150, .idle = 290}, 100},
      {"quarter busy", {.user = 10, .system = 10, .idle = 80}, {.user = 20, .system = 15, .idle = 125}, 25},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(CalculateBusy(c.previous, c.current), c.want);
  }
}

// Samples are paired index by index. Any difference in count fails with both counts, previous
// first, whichever side is the empty one.
TEST(CalculateAllBusyTest, PairsByPositionAndRejectsMismatchedCounts) {
  const CpuTimes a{.user = 100, .idle = 300}, b{.user = 150, .idle = 350}, c{.user = 100, .idle = 400};
  std::vector<double> percents;
  ASSERT_THAT(CalculateAllBusy(std::vector{a, a}, std::vector{b, c}, percents), IsOk());
  // a to b matches the first table row (50); a to c grows only idle (0).
  EXPECT_THAT(percents, ElementsAre(50, 0));
  EXPECT_THAT(CalculateAllBusy(std::vector{a}, {}, percents), HasError(std::string("received two CPU counts: 1 != 0")));
  EXPECT_THAT(CalculateAllBusy({}, std::vector{a, b}, percents),
              HasError(std::string("received two CPU counts: 0 != 2")));
}

// A `stat` whose aggregate line has `busy` seconds of user time and `idle` seconds idle.
std::string Stat(int busy, int idle) {
  // stat counts in clock ticks, so seconds are scaled by the tick rate. The percentages depend
  // only on ratios, so the rate does not change the expected values.
  const long hz = ::sysconf(_SC_CLK_TCK);
  // Aggregate line of user, nice, system, idle and six zero fields, then one more line so the
  // aggregate line is not the only content.
  return "cpu  " + std::to_string(busy * hz) + " 0 0 " + std::to_string(idle * hz) + " 0 0 0 0 0 0\nintr 1\n";
}

// Too few fields to make an aggregate line. After a good read it yields zero CPUs to compare
// against one; on two reads in a row it is an error of its own.
constexpr const char* kUnparsableStat = "cpu  1 2\nintr 1\n";

// Two threads call GetCPUDP at once on a fresh collector whose clock sleeps until advanced.
// Neither returns before the full second has passed. stat is rewritten during the sleep, so the
// primed span is 50 busy over 100 total.
TEST(CpuCollectorTest, FirstCallersWaitForTheWholePrimingSleep) {
  ProcTree tree;
  tree.Write("stat", Stat(100, 300));
  testing::FakeClock clock;
  CpuCollector cpu(tree.env, clock);
  std::atomic<int> done{0};
  std::optional<Result<PSUtilDP>> first, second;
  {
    std::jthread a([&] {
      first = cpu.GetCPUDP();
      ++done;
    });
    std::jthread b([&] {
      second = cpu.GetCPUDP();
      ++done;
    });
    // Only one thread enters the priming sleep. done staying at 0 shows the other caller is held
    // as well rather than returning early.
    clock.WaitForSleepers(1);
    EXPECT_EQ(done.load(), 0);
    tree.Write("stat", Stat(150, 350));
    // 999 ms is not enough: both callers are still blocked.
    clock.Advance(std::chrono::milliseconds(999));
    EXPECT_EQ(done.load(), 0);
    // The last millisecond ends the sleep. Leaving the scope joins both jthreads before the
    // results are read.
    clock.Advance(std::chrono::milliseconds(1));
  }
  ASSERT_THAT(*first, IsOk());
  ASSERT_THAT(*second, IsOk());
  // One measures the primed second; the other follows at once and finds nothing busy.
  EXPECT_THAT((std::vector{(*first)->value, (*second)->value}), ::testing::UnorderedElementsAre(50, 0));
  EXPECT_EQ((*first)->name, "CpuUtilization");
}

// After a good first call, an unparsable stat gives the mismatch 1 != 0. The failed read still
// replaces the last times, so the next good read gives 0 != 1. Only the third call compares like
// with like: 200-150 busy over 600-500 total is 50.
TEST(CpuCollectorTest, MismatchedCountsFailUntilTwoGoodReadsInARow) {
  ProcTree tree;
  tree.Write("stat", Stat(100, 300));
  testing::FakeClock clock{kTicking};
  testing::CapturedLog log;
  CpuCollector cpu(tree.env, clock);
  ASSERT_THAT(cpu.GetCPUDP(), IsOk());

  tree.Write("stat", kUnparsableStat);
  EXPECT_THAT(cpu.GetCPUDP(), HasError(std::string("received two CPU counts: 1 != 0")));
  tree.Write("stat", Stat(150, 350));
  EXPECT_THAT(cpu.GetCPUDP(), HasError(std::string("received two CPU counts: 0 != 1")));
  tree.Write("stat", Stat(200, 400));
  Result<PSUtilDP> point = cpu.GetCPUDP();
  ASSERT_THAT(point, IsOk());
  EXPECT_DOUBLE_EQ(point->value, 50);
  // Each failing call logs its error once, after a fixed prefix.
  EXPECT_THAT(log.Lines(), ElementsAre("failed to get cpu percent err: received two CPU counts: 1 != 0",
                                       "failed to get cpu percent err: received two CPU counts: 0 != 1"));
}

// The first call reads twice around its priming sleep, so both calls see two unparsable reads in a
// row. Both fail with the same message naming the stat file.
TEST(CpuCollectorTest, TwoUnparsableReadsInARowFailNamingTheFile) {
  ProcTree tree;
  tree.Write("stat", kUnparsableStat);
  testing::FakeClock clock{kTicking};
  testing::CapturedLog log;
  CpuCollector cpu(tree.env, clock);
  const std::string want =
      "error getting times for cpu percent. no aggregate cpu line in " + tree.Path("stat") + " on two reads in a row";
  EXPECT_THAT(cpu.GetCPUDP(), HasError(want));
  EXPECT_THAT(cpu.GetCPUDP(), HasError(want));
  EXPECT_THAT(log.Lines(),
              ElementsAre("failed to get cpu percent err: " + want, "failed to get cpu percent err: " + want));
}

// With no stat file, the priming read fails on open. The next call reads fine but has no previous
// times, so it fails and keeps the new reading. The third call then measures 110-100 busy over
// 500-400 total: 10 percent.
TEST(CpuCollectorTest, FailedPrimingReadIsRecoveredByTheNextCycle) {
  ProcTree tree;
  testing::FakeClock clock{kTicking};
  testing::CapturedLog log;
  CpuCollector cpu(tree.env, clock);
  const std::string open_error = "open " + tree.Path("stat") + ": no such file or directory";
  EXPECT_THAT(cpu.GetCPUDP(), HasError(open_error));
  tree.Write("stat", Stat(100, 300));
  EXPECT_THAT(cpu.GetCPUDP(), HasError(std::string("error getting times for cpu percent. lastTimes was nil")));
  tree.Write("stat", Stat(110, 390));
  Result<PSUtilDP> point = cpu.GetCPUDP();
  ASSERT_THAT(point, IsOk());
  EXPECT_DOUBLE_EQ(point->value, 10);
  EXPECT_THAT(log.Lines(),
              ElementsAre("failed to get cpu percent err: " + open_error,
                          "failed to get cpu percent err: error getting times for cpu percent. lastTimes was nil"));
}

// A read failure after a good read leaves the earlier times in place. The next good read measures
// from 100/300 and gives 50, not a missing-times error.
TEST(CpuCollectorTest, ReaderFailureKeepsTheLastTimes) {
  ProcTree tree;
  tree.Write("stat", Stat(100, 300));
  testing::FakeClock clock{kTicking};
  testing::CapturedLog log;
  CpuCollector cpu(tree.env, clock);
  ASSERT_THAT(cpu.GetCPUDP(), IsOk());
  std::filesystem::remove(tree.Path("stat"));
  EXPECT_THAT(cpu.GetCPUDP(), HasError(HasSubstr("no such file or directory")));
  tree.Write("stat", Stat(150, 350));
  Result<PSUtilDP> point = cpu.GetCPUDP();
  ASSERT_THAT(point, IsOk());
  EXPECT_DOUBLE_EQ(point->value, 50);
}

}  // namespace
}  // namespace senlo::plugin::collector
