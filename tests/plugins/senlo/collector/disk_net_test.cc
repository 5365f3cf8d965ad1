/*
 * Tests the disk and network collectors and the SysBlock check that decides which diskstats rows
 * are whole disks. DiskCollector reads diskstats from the proc tree, keeps only the rows SysBlock
 * accepts, and sums them into four cumulative points. NetCollector sums every interface in net/dev
 * into bytes out and bytes in. Both take timestamps from the clock and, on failure, return the
 * error after logging it once. DevMode::kOn additionally logs the raw per-device counters and the
 * sum.
 */
#include "plugins/senlo/collector/disk_net.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/plugins/senlo/collector/test_support.h"
#include "tests/testing/captured_log.h"
#include "tests/testing/matchers.h"

namespace senlo::plugin::collector {
namespace {

using ::testing::ElementsAre;
using testing::HasError;
using ::testing::HasSubstr;
using testing::IsOk;

// A sys block tree where only the named devices have a `device` entry, as whole disks do.
class SysTree {
 public:
  explicit SysTree(std::initializer_list<std::string> disks) {
    // loop0 and dm-0 always exist without a device entry, so every tree holds block devices that
    // must be rejected.
    std::filesystem::create_directories(root() / "loop0");
    std::filesystem::create_directories(root() / "dm-0");
    for (const std::string& disk : disks) std::filesystem::create_directories(root() / disk / "device");
  }
  std::filesystem::path root() const { return dir_.path() / "block"; }

 private:
  testing::TempDir dir_;
};

// Takes exactly the four disk points; Values below accepts any span, so it serves the two network
// points as well.
std::vector<std::string> Names(const std::array<PSUtilDP, 4>& points) {
  std::vector<std::string> names;
  for (const PSUtilDP& p : points) names.push_back(p.name);
  return names;
}

std::vector<double> Values(std::span<const PSUtilDP> points) {
  std::vector<double> values;
  for (const PSUtilDP& p : points) values.push_back(p.value);
  return values;
}

// A device counts when its sys block directory has a device entry that resolves: nvme0n1's link to
// sda's entry counts, vdb's link to a missing target does not. A slash in a diskstats name maps to
// '!' in the directory name, so cciss/c0d0 is found while cciss alone is not. Partitions, loop and
// dm devices, and the empty name are all rejected.
TEST(SysBlockTest, WholeDisksHaveADeviceEntryLinksFollowed) {
  SysTree sys({"sda", "cciss!c0d0"});
  std::filesystem::create_directories(sys.root() / "nvme0n1");
  std::filesystem::create_directory_symlink(sys.root() / "sda" / "device", sys.root() / "nvme0n1" / "device");
  std::filesystem::create_directories(sys.root() / "vdb");
  std::filesystem::create_directory_symlink(sys.root() / "gone", sys.root() / "vdb" / "device");
  SysBlock sys_block(sys.root().string());
  const struct {
    const char* name;
    bool want;
  } kCases[] = {{"sda", true},   {"nvme0n1", true}, {"cciss/c0d0", true}, {"cciss", false}, {"sda1", false},
                {"dm-0", false}, {"loop0", false},  {"vdb", false},       {"", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sys_block.IsLinuxDiskDevice(c.name), c.want);
  }
}

// Bytes are sectors times 512. The sectors of sda and nvme0n1 are summed before scaling.
TEST(DiskCollectorTest, SumsTheWholeDisksOnly) {
  ProcTree tree;
  tree.CopyFixture("modern");
  SysTree sys({"sda", "nvme0n1"});
  testing::FakeClock clock{kTicking};
  DiskCollector disk(tree.env, clock, DevMode::kOff, sys.root().string());
  Result<std::array<PSUtilDP, 4>> points = disk.GetDiskDPS();
  ASSERT_THAT(points, IsOk());
  EXPECT_THAT(Names(*points), ElementsAre("DiskIopsRead", "DiskIopsWritten", "DiskBytesRead", "DiskBytesWritten"));
  // sda and nvme0n1; not the partition sda1 nor dm-0.
  EXPECT_THAT(Values(*points), ElementsAre(110, 42, (3024 + 80) * 512.0, (1688 + 16) * 512.0));
  EXPECT_EQ((*points)[2].metadata, CatalogueEntry("DiskBytesRead"));
  // The catalogue entry for DiskBytesRead holds two elements, and the point carries that same
  // entry.
  EXPECT_THAT(*(*points)[2].metadata, ::testing::SizeIs(2));

  // No I/O in between: the same cumulative values, never a difference.
  Result<std::array<PSUtilDP, 4>> again = disk.GetDiskDPS();
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(Values(*again), Values(*points));
}

// Loop rows with no sys directory sum to zeros rather than failing. In the cciss row, 5 reads, 10
// sectors read, 1 write and 2 sectors written give 5, 1, 5120 and 1024. A counter of 2^53+1 is
// accepted but becomes 2^53 as a double.
TEST(DiskCollectorTest, Table) {
  const struct {
    const char* name;
    const char* diskstats;
    std::initializer_list<std::string> disks;
    std::vector<double> want;
  } kCases[] = {
      {"loop devices only", "7 0 loop0 5 0 10 0 1 0 2 0 0 0 0\n7 1 loop1 5 0 10 0 1 0 2 0 0 0 0\n", {}, {0, 0, 0, 0}},
      {"slash in name", "104 0 cciss/c0d0 5 0 10 0 1 0 2 0 0 0 0\n", {"cciss!c0d0"}, {5, 1, 5120, 1024}},
      {"2^53 + 1 rounds to the nearest double",
       "8 0 sda 9007199254740993 0 0 0 0 0 0 0 0 0 0\n",
       {"sda"},
       {9007199254740992.0, 0, 0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProcTree tree;
    tree.Write("diskstats", c.diskstats);
    SysTree sys(c.disks);
    testing::FakeClock clock{kTicking};
    Result<std::array<PSUtilDP, 4>> points =
        DiskCollector(tree.env, clock, DevMode::kOff, sys.root().string()).GetDiskDPS();
    ASSERT_THAT(points, IsOk());
    EXPECT_EQ(Values(*points), c.want);
  }
}

// Dev mode logs the runtime, every row's counters with the partition sda1 included, and then the
// sum. The sum holds only the whole disk, so sda1's 60 reads do not reach it.
TEST(DiskCollectorTest, DevModeLogsTheCountersAndTheSum) {
  ProcTree tree;
  tree.Write("diskstats", "8 0 sda 100 0 20 0 5 0 4 0 0 0 0\n8 1 sda1 60 0 10 0 3 0 2 0 0 0 0\n");
  SysTree sys({"sda"});
  testing::FakeClock clock{kTicking};
  testing::CapturedLog log;
  ASSERT_THAT(DiskCollector(tree.env, clock, DevMode::kOn, sys.root().string()).GetDiskDPS(), IsOk());
  EXPECT_THAT(log.Lines(), ElementsAre("Runtime linux",
                                       "disk:  map[sda:{ReadCount:100 WriteCount:5 ReadBytes:10240 WriteBytes:2048} "
                                       "sda1:{ReadCount:60 WriteCount:3 ReadBytes:5120 WriteBytes:1024}]",
                                       "disk sum : {iopsRead:100 iopsWritten:5 bytesRead:10240 bytesWritten:2048}"));
}

// Even in dev mode, a failing read logs only the returned error: no runtime or counter lines.
TEST(DiskCollectorTest, FailureLogsTheErrorAlone) {
  ProcTree tree;
  tree.Write("diskstats", "8 0 sda 100\n");
  testing::FakeClock clock{kTicking};
  testing::CapturedLog log;
  const std::string error = tree.Path("diskstats") + ": line 1: expected at least 14 fields";
  EXPECT_THAT(DiskCollector(tree.env, clock, DevMode::kOn).GetDiskDPS(), HasError(error));
  EXPECT_THAT(log.Lines(), ElementsAre(error));
}

constexpr const char* kNetHeader =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier "
    "compressed\n";

// Out sums each interface's transmit bytes (the ninth counter) and In its receive bytes (the
// first), loopback included. The fixture's lo moved 3267 each way.
TEST(NetCollectorTest, SumsAllInterfacesOutFirst) {
  ProcTree tree;
  tree.CopyFixture("modern");
  testing::FakeClock clock{kTicking};
  NetCollector net(tree.env, clock);
  Result<std::array<PSUtilDP, 2>> points = net.GetNetDPS();
  ASSERT_THAT(points, IsOk());
  EXPECT_EQ((*points)[0].name, "NetworksBytesOut");
  EXPECT_EQ((*points)[1].name, "NetworksBytesIn");
  EXPECT_THAT(Values(*points), ElementsAre(3267 + 42076, 3267 + 18954317));

  // Loopback traffic counts both ways.
  tree.Write("net/dev", std::string(kNetHeader) +
                            "    lo: 4267 39 0 0 0 0 0 0 4267 39 0 0 0 0 0 0\n"
                            "  eth0: 18954317 732 0 0 0 0 0 0 42076 550 0 0 0 0 0 0\n");
  Result<std::array<PSUtilDP, 2>> after = net.GetNetDPS();
  ASSERT_THAT(after, IsOk());
  EXPECT_THAT(Values(*after), ElementsAre(4267 + 42076, 4267 + 18954317));
}

// A header with no interface rows fails and names the file; a row with three counters fails with
// its line number. In both cases the log holds exactly the returned error.
TEST(NetCollectorTest, FailuresLogTheErrorAlone) {
  ProcTree tree;
  testing::FakeClock clock{kTicking};
  const struct {
    const char* name;
    std::string net_dev;
    std::string error;
  } kCases[] = {
      {"no interfaces", kNetHeader, "no network counters for all interfaces in " + tree.Path("net/dev")},
      {"bad counter", std::string(kNetHeader) + "eth0: 1 2 3\n",
       tree.Path("net/dev") + ": line 3: expected 16 counters"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::CapturedLog log;
    tree.Write("net/dev", c.net_dev);
    EXPECT_THAT(NetCollector(tree.env, clock).GetNetDPS(), HasError(c.error));
    EXPECT_THAT(log.Lines(), ElementsAre(c.error));
  }
}

}  // namespace
}  // namespace senlo::plugin::collector
