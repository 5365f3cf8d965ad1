// The readers over fixture proc trees, chosen through HOST_PROC.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/hoststats/cpu_times.h"
#include "platform/hoststats/disk_stats.h"
#include "platform/hoststats/load_avg.h"
#include "platform/hoststats/meminfo.h"
#include "platform/hoststats/net_dev.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace senlo::hoststats {
namespace {

using testing::FakeEnv;
using testing::HasError;
using ::testing::HasSubstr;
using testing::IsOk;

// Points HOST_PROC at one named tree under the fixtures' proc directory, so every reader built
// from this env reads that tree instead of the host's own proc files.
FakeEnv ProcTree(std::string_view name) {
  return FakeEnv{{"HOST_PROC", (testing::FixturesDir() / "proc" / name).string()}};
}

TEST(ReadersTest, ModernTree) {
  const FakeEnv env = ProcTree("modern");
  CpuTimesReader cpu(env);
  Result<std::optional<CpuTimes>> times = cpu.Read();
  ASSERT_THAT(times, IsOk());
  ASSERT_TRUE(times->has_value());
  // The expected value is the fixture's idle tick count divided by the clock ticks per second that
  // sysconf reports, so the reader gives seconds, and the check holds on any tick rate.
  EXPECT_DOUBLE_EQ((*times)->idle, 46828483 / static_cast<double>(::sysconf(_SC_CLK_TCK)));

  MeminfoReader meminfo(env);
  Result<VirtualMemory> memory = meminfo.Read();
  ASSERT_THAT(memory, IsOk());
  // 8ull << 30 is 8 GiB, so the reader is expected to return byte counts.
  EXPECT_EQ(memory->total, 8ull << 30);
  EXPECT_EQ(memory->available, 2ull << 30);

  LoadAvgReader loadavg(env);
  Result<LoadAvg> load = loadavg.Read();
  ASSERT_THAT(load, IsOk());
  EXPECT_DOUBLE_EQ(load->load1, 0.52);

  DiskStatsReader diskstats(env);
  // Unlike the other readers, which are temporaries, this one is kept in a named variable because
  // its result is a span that the test reads after Read returns.
  Result<std::span<const DiskCounters>> disks = diskstats.Read();
  ASSERT_THAT(disks, IsOk());
  ASSERT_EQ(disks->size(), 4u);  // loop0 is idle and left out.
  EXPECT_EQ((*disks)[0].name, "sda");
  EXPECT_EQ((*disks)[3].name, "nvme0n1");

  NetDevReader netdev(env);
  Result<std::optional<NetCounters>> net = netdev.ReadTotal();
  ASSERT_THAT(net, IsOk());
  ASSERT_TRUE(net->has_value());
  // Each total is the sum of two interfaces' counters in the fixture.
  EXPECT_EQ((*net)->bytes_recv, 3267u + 18954317u);
  EXPECT_EQ((*net)->bytes_sent, 3267u + 42076u);
}

TEST(ReadersTest, OldTree) {
  const FakeEnv env = ProcTree("old");
  Result<std::optional<CpuTimes>> times = CpuTimesReader(env).Read();
  ASSERT_THAT(times, IsOk());
  ASSERT_TRUE(times->has_value());
  // The old tree must still parse, and guest_nice is expected to come out as zero there.
  EXPECT_EQ((*times)->guest_nice, 0);
  Result<VirtualMemory> memory = MeminfoReader(env).Read();
  ASSERT_THAT(memory, IsOk());
  // 512000 kilobytes times 1024 is the expected figure in bytes.
  EXPECT_EQ(memory->available, 512000u * 1024);
  DiskStatsReader diskstats(env);
  Result<std::span<const DiskCounters>> disks = diskstats.Read();
  ASSERT_THAT(disks, IsOk());
  EXPECT_EQ(disks->size(), 2u);
  Result<std::optional<NetCounters>> net = NetDevReader(env).ReadTotal();
  ASSERT_THAT(net, IsOk());
  // 12345678901 does not fit in 32 bits, so the received-bytes counter must be wider than that.
  EXPECT_EQ((*net)->bytes_recv, 12345678901u + 500u);
}

// Every failure of every reader names the file it read.
TEST(ReadersTest, FailuresNameTheFile) {
  // Each case pairs a tree, a file and the problem its message must name. stat has no broken case
  // because an unparsable cpu line is no sample rather than an error. An empty loadavg fails as
  // "expected three load averages", not as an empty file.
  const struct {
    const char* tree;
    const char* file;
    const char* problem;
  } kCases[] = {
      {"broken", "meminfo", "MemTotal: parsing \"abc\": invalid syntax"},
      {"broken", "loadavg", "expected three load averages"},
      {"broken", "diskstats", "line 1: expected at least 14 fields"},
      {"broken", "net/dev", "value out of range"},
      {"empty", "stat", "empty file"},
      {"empty", "meminfo", "empty file"},
      {"empty", "loadavg", "expected three load averages"},
      {"empty", "diskstats", "empty file"},
      {"empty", "net/dev", "empty file"},
      {"missing", "stat", "no such file or directory"},
      {"missing", "meminfo", "no such file or directory"},
      {"missing", "loadavg", "no such file or directory"},
      {"missing", "diskstats", "no such file or directory"},
      {"missing", "net/dev", "no such file or directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.tree) + "/" + c.file);
    const FakeEnv env = ProcTree(c.tree);
    // The path is built here separately from the readers, so each message must hold the full
    // joined path exactly.
    const std::string path = (testing::FixturesDir() / "proc" / c.tree / c.file).string();
    const std::string file(c.file);
    // Starts with an empty message, which the branch for the file then overwrites.
    Error error("");
    if (file == "stat") {
      error = CpuTimesReader(env).Read().error();
    } else if (file == "meminfo") {
      error = MeminfoReader(env).Read().error();
    } else if (file == "loadavg") {
      error = LoadAvgReader(env).Read().error();
    } else if (file == "diskstats") {
      DiskStatsReader reader(env);
      error = reader.Read().error();
    } else {
      // Any file name not matched above falls through to net/dev.
      error = NetDevReader(env).ReadTotal().error();
    }
    EXPECT_THAT(error.Message(), HasSubstr(path));
    EXPECT_THAT(error.Message(), HasSubstr(c.problem));
  }
}

TEST(ReadersTest, UnparsableCpuLineIsNoSampleNotAnError) {
  // Read succeeds but holds no value.
  Result<std::optional<CpuTimes>> times = CpuTimesReader(ProcTree("broken")).Read();
  ASSERT_THAT(times, IsOk());
  EXPECT_FALSE(times->has_value());
}

// Odd files in place of statistics files: a directory, a FIFO with no writer, an endless device.
TEST(ReadersTest, OddFilesFailWithoutHanging) {
  // A directory, a FIFO that no one writes to, and a link to the endless /dev/zero stand in for
  // three statistics files.
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "meminfo");
  // The FIFO is given owner-only permissions. An ASSERT stops the test here, since the loadavg
  // check depends on this FIFO existing.
  ASSERT_EQ(::mkfifo((dir.path() / "loadavg").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.path() / "stat");
  const FakeEnv env{{"HOST_PROC", dir.path().string()}};
  EXPECT_THAT(MeminfoReader(env).Read(), HasError(HasSubstr("meminfo: is a directory")));
  EXPECT_THAT(LoadAvgReader(env).Read(), HasError(HasSubstr("loadavg: expected three load averages")));
  // Reading the endless device must end with "file too large" rather than reading for ever.
  EXPECT_THAT(CpuTimesReader(env).Read(), HasError(HasSubstr("stat: file too large")));
}

// The same reader object reads twice, and the second result must come from the rewritten file, not
// from what the first read held.
TEST(ReadersTest, BufferIsReusedAcrossReads) {
  testing::TempDir dir;
  dir.WriteFile("loadavg", "1.50 0.5 0.5 1/1 1\n");
  const FakeEnv env{{"HOST_PROC", dir.path().string()}};
  LoadAvgReader reader(env);
  ASSERT_THAT(reader.Read(), IsOk());
  dir.WriteFile("loadavg", "0.25 0.5 0.5 1/1 1\n");
  Result<LoadAvg> load = reader.Read();
  ASSERT_THAT(load, IsOk());
  EXPECT_DOUBLE_EQ(load->load1, 0.25);
}

}  // namespace
}  // namespace senlo::hoststats
