/*
 * Tests AllocstallCollector, which sums the allocstall_ zone counters from a vmstat file under a
 * fake proc tree. Its first call reports the total since boot, and each later call reports the
 * rise over the stored total. Each test writes vmstat text into a ProcTree and calls
 * GetAllocstallDP, GetAllocstall or GetAllocstallWithContext. Failure cases check the returned
 * error, the exact log lines, and that the stored total survives. The helpers ParseValue, GetEnv
 * and ReadLinesOffsetN are tested on their own.
 */
#include "plugins/senlo/collector/allocstall.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "plugins/senlo/collector/file_lines.h"
#include "tests/plugins/senlo/collector/test_support.h"
#include "tests/testing/captured_log.h"
#include "tests/testing/matchers.h"

namespace senlo::plugin::collector {
namespace {

using ::testing::ElementsAre;
using testing::HasError;
using ::testing::HasSubstr;
using testing::IsOk;
using testing::IsOkAndHolds;

// allocstall_device and the bare allocstall key are 99, so a total that wrongly included them
// would show. Vmstat(0, 5, 10, 1) must sum to 16.
std::string Vmstat(int dma, int dma32, int normal, int movable) {
  return "nr_free_pages 1947395\nallocstall_dma " + std::to_string(dma) + "\nallocstall_dma32 " +
         std::to_string(dma32) + "\nallocstall_normal " + std::to_string(normal) + "\nallocstall_movable " +
         std::to_string(movable) + "\nallocstall_device 99\nallocstall 99\npgskip_dma 0\n";
}

TEST(AllocstallTest, ReportsTheIncreaseSinceThePreviousCall) {
  ProcTree tree;
  tree.Write("vmstat", Vmstat(0, 5, 10, 1));
  testing::FakeClock clock{kTicking};
  AllocstallCollector stalls(tree.env, clock);
  Result<PSUtilDP> first = stalls.GetAllocstallDP();
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->name, "MemoryAllocationStalls");
  EXPECT_EQ(first->value, 16);  // Since boot.
  tree.Write("vmstat", Vmstat(0, 5, 14, 1));
  // 5 + 14 + 1 = 20 against the stored 16 gives 4. Calling again with the file unchanged gives 0.
  EXPECT_THAT(stalls.GetAllocstall(), IsOkAndHolds(4.0));
  EXPECT_THAT(stalls.GetAllocstall(), IsOkAndHolds(0.0));
}

TEST(AllocstallTest, FixtureTrees) {
  const struct {
    const char* tree;
    double want;
  } kCases[] = {{"modern", 16}, {"old", 0}};  // Old kernels have only the unsuffixed key.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tree);
    ProcTree tree;
    tree.CopyFixture(c.tree);
    testing::FakeClock clock{kTicking};
    AllocstallCollector stalls(tree.env, clock);
    EXPECT_THAT(stalls.GetAllocstallWithContext(), IsOkAndHolds(c.want));
    EXPECT_THAT(stalls.GetAllocstallWithContext(), IsOkAndHolds(0.0));
  }
}

TEST(AllocstallTest, KeyWithoutValueIsSkippedAndUnterminatedLastLineDropped) {
  ProcTree tree;
  // The key without a value is skipped and the last line lacks a newline, so only dma32's 3
  // counts.
  tree.Write("vmstat", "allocstall_normal\nallocstall_dma32 3\nallocstall_movable 1000");
  testing::FakeClock clock{kTicking};
  EXPECT_THAT(AllocstallCollector(tree.env, clock).GetAllocstallWithContext(), IsOkAndHolds(3.0));
}

TEST(AllocstallTest, BadValueFailsAndKeepsThePreviousTotal) {
  ProcTree tree;
  tree.Write("vmstat", Vmstat(0, 5, 10, 1));
  testing::FakeClock clock{kTicking};
  testing::CapturedLog log;
  AllocstallCollector stalls(tree.env, clock);
  ASSERT_THAT(stalls.GetAllocstallDP(), IsOk());

  // The read fails on "ten", so 16 stays stored. Later 0 + 5 + 20 + 1 = 26 reports 10.
  tree.Write("vmstat", "allocstall_dma 0\nallocstall_normal ten\n");
  const std::string error = tree.Path("vmstat") + ": parsing \"ten\": invalid syntax";
  EXPECT_THAT(stalls.GetAllocstallDP(), HasError(error));
  // The parser logs first, without the path, then the collector logs the path-qualified error
  // twice.
  EXPECT_THAT(log.Lines(),
              ElementsAre("failed to get allocstall counter err: parsing \"ten\": invalid syntax",
                          "failed to get allocstall err: " + error, "failed to get allocstall err: " + error));

  tree.Write("vmstat", Vmstat(0, 5, 20, 1));
  EXPECT_THAT(stalls.GetAllocstallWithContext(), IsOkAndHolds(10.0));
}

TEST(AllocstallTest, UnreadableFileFailsNamingItAndKeepsThePreviousTotal) {
  ProcTree tree;
  tree.Write("vmstat", Vmstat(0, 5, 10, 1));
  testing::FakeClock clock{kTicking};
  testing::CapturedLog log;
  AllocstallCollector stalls(tree.env, clock);
  ASSERT_THAT(stalls.GetAllocstallWithContext(), IsOkAndHolds(16.0));

  // Each case must fail without touching the stored 16. In "sum too large" each value parses, but
  // adding 1 overflows the total. The closing read of 18 therefore reports 2.
  const struct {
    const char* name;
    std::function<void()> setup;
    std::string error;
    size_t lines;  // Two of the collector, plus one of the value parser when it failed.
  } kCases[] = {
      {"missing", [&] { std::filesystem::remove(tree.Path("vmstat")); },
       "open " + tree.Path("vmstat") + ": no such file or directory", 2},
      {"empty", [&] { tree.Write("vmstat", ""); }, tree.Path("vmstat") + ": empty file", 2},
      {"too large", [&] { tree.Write("vmstat", "allocstall_normal 18446744073709551616\n"); },
       tree.Path("vmstat") + ": parsing \"18446744073709551616\": value out of range", 3},
      {"sum too large", [&] { tree.Write("vmstat", "allocstall_dma 18446744073709551615\nallocstall_normal 1\n"); },
       tree.Path("vmstat") + ": allocation stall total out of range", 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    c.setup();
    EXPECT_THAT(stalls.GetAllocstallDP(), HasError(c.error));
    EXPECT_THAT(log.Lines(), ::testing::Contains("failed to get allocstall err: " + c.error).Times(2));
    EXPECT_EQ(log.Lines().size(), c.lines);
  }
  tree.Write("vmstat", Vmstat(0, 5, 12, 1));
  EXPECT_THAT(stalls.GetAllocstallWithContext(), IsOkAndHolds(2.0));
}

TEST(AllocstallTest, LowerTotalReportsNoneAndLeavesTheBase) {
  ProcTree tree;
  tree.Write("vmstat", Vmstat(0, 5, 10, 1));
  testing::FakeClock clock{kTicking};
  AllocstallCollector stalls(tree.env, clock);
  ASSERT_THAT(stalls.GetAllocstallWithContext(), IsOkAndHolds(16.0));
  const struct {
    int normal;
    double want;
  } kSteps[] = {{3, 0}, {5, 0}, {10, 0}, {14, 4}, {14, 0}};  // Totals 9, 11, 16, 20, 20 against base 16.
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.normal);
    // dma32 drops to 0 and movable rises to 6, so the total is normal + 6. A lower total reports 0
    // and keeps the base. If it became the base, the step at 5 would report 2 instead of 0.
    tree.Write("vmstat", Vmstat(0, 0, step.normal, 6));
    EXPECT_THAT(stalls.GetAllocstallWithContext(), IsOkAndHolds(step.want));
  }
}

TEST(AllocstallTest, TotalsStoredOutOfOrderCountTheStallsOnce) {
  ProcTree tree;
  tree.Write("vmstat", Vmstat(0, 5, 10, 1));
  testing::FakeClock clock{kTicking};
  AllocstallCollector stalls(tree.env, clock);
  ASSERT_THAT(stalls.GetAllocstallWithContext(), IsOkAndHolds(16.0));

  // The first call after this reads 20 and is held before storing it; a second call reads and
  // stores 25 meanwhile.
  std::promise<void> read_20, go_on;
  std::atomic<int> calls{0};
  // The hook runs after each read. Only the first call is held, so the second call passes straight
  // through.
  stalls.SetAfterReadForTest([&] {
    if (calls.fetch_add(1) != 0) return;
    read_20.set_value();
    go_on.get_future().wait();
  });
  tree.Write("vmstat", Vmstat(0, 5, 14, 1));
  std::future<Result<double>> late = std::async(std::launch::async, [&] { return stalls.GetAllocstallWithContext(); });
  read_20.get_future().wait();
  tree.Write("vmstat", Vmstat(0, 5, 19, 1));
  // This call reads 25, stores it, and reports 25 - 16 = 9 while the first call is still held.
  EXPECT_THAT(stalls.GetAllocstallWithContext(), IsOkAndHolds(9.0));
  go_on.set_value();
  // The held call's 20 is below the stored 25, so it reports 0 and does not lower the base.
  EXPECT_THAT(late.get(), IsOkAndHolds(0.0));
  // Nothing new: the 9 stalls between 16 and 25 were reported once.
  EXPECT_THAT(stalls.GetAllocstallWithContext(), IsOkAndHolds(0.0));
  tree.Write("vmstat", Vmstat(0, 5, 21, 1));
  // 5 + 21 + 1 = 27 against 25 gives 2.
  EXPECT_THAT(stalls.GetAllocstallWithContext(), IsOkAndHolds(2.0));
}

TEST(AllocstallTest, HostProcWithTrailingSlash) {
  ProcTree tree;
  tree.Write("vmstat", Vmstat(1, 0, 0, 0));
  // A trailing slash on HOST_PROC must still reach the vmstat file under it.
  tree.env.Set("HOST_PROC", tree.dir.path().string() + "/");
  testing::FakeClock clock{kTicking};
  EXPECT_THAT(AllocstallCollector(tree.env, clock).GetAllocstallWithContext(), IsOkAndHolds(1.0));
}

TEST(ParseValueTest, SecondFieldAsUnsignedDecimal) {
  testing::CapturedLog log;
  const std::string_view good[] = {"allocstall_normal", "42"};
  EXPECT_THAT(ParseValue(good), IsOkAndHolds(42u));
  const std::string_view negative[] = {"allocstall_normal", "-1"};
  // A leading minus is a syntax error, not a negative count, and the failure is logged once.
  EXPECT_THAT(ParseValue(negative), HasError(std::string("parsing \"-1\": invalid syntax")));
  EXPECT_THAT(log.Lines(), ElementsAre("failed to get allocstall counter err: parsing \"-1\": invalid syntax"));
}

// GetEnv joins the variable's value, or the default when unset, with the parts. A trailing slash
// is absorbed and ".." resolves lexically, so "/host/proc/" with "..", "sys" gives "/host/sys".
TEST(GetEnvTest, Table) {
  testing::FakeEnv env;
  EXPECT_EQ(GetEnv(env, "HOST_PROC", "/proc", {"net", "dev"}), "/proc/net/dev");
  EXPECT_EQ(GetEnv(env, "HOST_PROC", "/proc"), "/proc");
  env.Set("HOST_PROC", "/host/proc/");
  EXPECT_EQ(GetEnv(env, "HOST_PROC", "/proc", {"vmstat"}), "/host/proc/vmstat");
  EXPECT_EQ(GetEnv(env, "HOST_PROC", "/proc", {"..", "sys"}), "/host/sys");
}

// offset counts lines skipped and n = -1 reads all that remain, while 0 reads none. The final
// unterminated line is not returned, as "c" and "last" show. An offset past the end gives nothing.
TEST(ReadLinesOffsetNTest, Table) {
  testing::TempDir dir;
  const std::string path = dir.WriteFile("abc", "a\nb\nc").string();
  const std::string long_line(10000, 'x');
  const std::string long_path = dir.WriteFile("long", "one\n" + long_line + "\n\nlast").string();
  const struct {
    const std::string& file;
    size_t offset;
    int n;
    std::vector<std::string> want;
  } kCases[] = {
      {path, 1, -1, {"b"}},
      {path, 0, 2, {"a", "b"}},
      {path, 0, 0, {}},
      {path, 5, -1, {}},
      {long_path, 1, -1, {long_line, ""}},  // Lines longer than one 4096-byte read stay whole.
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.offset * 100 + c.n);
    FileLines got = ReadLinesOffsetN(c.file, c.offset, c.n);
    EXPECT_FALSE(got.error.has_value());
    EXPECT_EQ(got.lines, c.want);
  }
  // A missing file yields one empty line alongside the error, not an empty list.
  FileLines missing = ReadLinesOffsetN((dir.path() / "none").string(), 0, -1);
  EXPECT_THAT(missing.lines, ElementsAre(""));
  ASSERT_TRUE(missing.error.has_value());
  EXPECT_THAT(missing.error->Message(), HasSubstr("no such file or directory"));
}

}  // namespace
}  // namespace senlo::plugin::collector
