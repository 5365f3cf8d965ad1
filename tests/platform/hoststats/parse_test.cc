// The parsers against inline texts in the kernel's formats, good and broken.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hoststats/cpu_times.h"
#include "platform/hoststats/disk_stats.h"
#include "platform/hoststats/load_avg.h"
#include "platform/hoststats/meminfo.h"
#include "platform/hoststats/net_dev.h"
#include "tests/testing/matchers.h"

namespace senlo::hoststats {
namespace {

using testing::HasError;
using ::testing::HasSubstr;
using testing::IsOk;

// With 100 ticks per second each count is divided by 100: 100 user ticks give 1.0 s and 2 nice
// ticks give 0.02 s. The fields follow /proc/stat order, and the cpu0 line after the aggregate is
// not read.
TEST(ParseCpuTimesTest, ReadsTheAggregateLineInSeconds) {
  const std::optional<CpuTimes> t = ParseCpuTimes("cpu  100 2 30 400 5 6 7 8 9 10\ncpu0 1 1 1 1\n", 100);
  ASSERT_TRUE(t.has_value());
  EXPECT_DOUBLE_EQ(t->user, 1.0);
  EXPECT_DOUBLE_EQ(t->nice, 0.02);
  EXPECT_DOUBLE_EQ(t->system, 0.3);
  EXPECT_DOUBLE_EQ(t->idle, 4.0);
  EXPECT_DOUBLE_EQ(t->iowait, 0.05);
  EXPECT_DOUBLE_EQ(t->irq, 0.06);
  EXPECT_DOUBLE_EQ(t->softirq, 0.07);
  EXPECT_DOUBLE_EQ(t->steal, 0.08);
  EXPECT_DOUBLE_EQ(t->guest, 0.09);
  EXPECT_DOUBLE_EQ(t->guest_nice, 0.1);
}

// With only four counts the later fields read as zero, and a sample is still given.
TEST(ParseCpuTimesTest, OlderKernelsReadMissingTimesAsZero) {
  const std::optional<CpuTimes> t = ParseCpuTimes("cpu  100 0 50 800\n", 100);
  ASSERT_TRUE(t.has_value());
  EXPECT_DOUBLE_EQ(t->idle, 8.0);
  EXPECT_DOUBLE_EQ(t->iowait, 0);
  EXPECT_DOUBLE_EQ(t->guest_nice, 0);
}

TEST(ParseCpuTimesTest, UnparsableFirstLineGivesNoSample) {
  for (const char* text : {
           "",
           "\ncpu  1 2 3 4\n",                   // Aggregate not first.
           "cpu0 1 2 3 4\n",                     // Per-CPU line first.
           "cpu  1 2 3\n",                       // Truncated.
           "cpu  1 2 x 4\n",                     // Not a number.
           "cpu  18446744073709551616 2 3 4\n",  // Over 64 bits.
           "cpu  -1 2 3 4\n",
           "intr 1 2 3 4\n",
       }) {
    SCOPED_TRACE(text);
    // Only the first line is read; it must be the aggregate line with at least four counts, each
    // non-negative and within 64 bits (18446744073709551616 is 2^64). Anything else gives no
    // sample rather than an error.
    EXPECT_FALSE(ParseCpuTimes(text, 100).has_value());
  }
}

// kB values are multiplied by 1024, so 8388608 kB is 8 GiB; MemAvailable is used even though a
// MemFree line is present.
TEST(ParseMeminfoTest, UsesMemAvailableWhenTheKernelGivesIt) {
  Result<VirtualMemory> m = ParseMeminfo("MemTotal: 8388608 kB\nMemFree: 1 kB\nMemAvailable: 2097152 kB\n");
  ASSERT_THAT(m, IsOk());
  EXPECT_EQ(m->total, 8ull << 30);
  EXPECT_EQ(m->available, 2ull << 30);
}

TEST(ParseMeminfoTest, EstimatesAvailableOnOldKernels) {
  Result<VirtualMemory> m = ParseMeminfo("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 20 kB\nCached: 30 kB\n");
  ASSERT_THAT(m, IsOk());
  // Without MemAvailable, available is MemFree + Buffers + Cached: 100 + 20 + 30 = 150 kB, or
  // 153600 bytes.
  EXPECT_EQ(m->available, 150u * 1024);
}

TEST(ParseMeminfoTest, BrokenTexts) {
  const struct {
    const char* text;
    const char* error;
  } kCases[] = {
      {"", "no MemTotal line"},
      {"MemFree: 1 kB\n", "no MemTotal line"},
      {"MemTotal:\n", "MemTotal has no value"},
      {"MemTotal: abc kB\n", "MemTotal: parsing \"abc\": invalid syntax"},
      {"MemTotal: 18446744073709551616 kB\n", "value out of range"},
      {"MemTotal: 18014398509481984 kB\n", "MemTotal value out of range"},  // 2^54 kB is 2^64 bytes.
      {"MemTotal: 100 kB\nMemFree: 1 kB\n", "no MemAvailable line"},
      {"MemTotal: 100 kB\nMemAvailable: 1x kB\n", "MemAvailable: parsing \"1x\""},
      {"MemTotal: 100 kB\nMemFree: 18014398509481983 kB\nBuffers: 1 kB\nCached: 1 kB\n", "out of range"},
  };
  // Overflow is checked twice: a count past 64 bits fails while parsing, and 2^54 kB fails when
  // turned into bytes. MemFree at 2^54 - 1 kB still fits alone, but adding Buffers and Cached
  // reaches 2^54 + 1 kB, too many bytes. MemFree with neither MemAvailable nor Buffers and Cached
  // is refused.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(ParseMeminfo(c.text), HasError(HasSubstr(c.error)));
  }
}

TEST(ParseLoadAvgTest, ReadsThreeAveragesAndRejectsTheRest) {
  // Only the first three numbers are taken; the fields after them are not checked.
  Result<LoadAvg> load = ParseLoadAvg("0.52 0.58 0.59 1/467 12345\n");
  ASSERT_THAT(load, IsOk());
  EXPECT_DOUBLE_EQ(load->load1, 0.52);
  EXPECT_DOUBLE_EQ(load->load15, 0.59);
  // Fewer than three values, non-numbers, NaN and negative values are refused with either the
  // count error or a syntax error.
  for (const char* text : {"", "\n", "0.52 0.58", "abc 0.5 0.5", "nan 1 1", "1 2 -3"}) {
    SCOPED_TRACE(text);
    EXPECT_THAT(ParseLoadAvg(text),
                HasError(::testing::AnyOf(HasSubstr("expected three load averages"), HasSubstr("invalid syntax"))));
  }
}

TEST(ParseDiskstatsTest, ReadsClassicAndModernLinesAndDropsIdleDevices) {
  std::vector<DiskCounters> devices;
  // After the name, sda has 11 counters, nvme0n1 has 15 and vda has 20, and all of them are read;
  // the all-zero loop0 line is left out, and the rest keep input order.
  ASSERT_THAT(ParseDiskstats("   8       0 sda 4000 10 64000 1000 2000 20 32000 500 0 900 1500\n"
                             "   7       0 loop0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                             " 259       0 nvme0n1 10 0 80 4 2 0 16 1 0 5 5 0 0 0 0\n"
                             " 254       0 vda 1 0 2 0 3 0 4 0 0 0 0 0 0 0 0 0 0 0 0 0\n",
                             devices),
              IsOk());
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].name, "sda");
  EXPECT_EQ(devices[0].read_count, 4000u);
  EXPECT_EQ(devices[0].write_count, 2000u);
  // read_bytes is the third counter, 64000 sectors, times 512 bytes; write_bytes is the seventh
  // counter, 32000 sectors, times 512.
  EXPECT_EQ(devices[0].read_bytes, 64000u * 512);
  EXPECT_EQ(devices[0].write_bytes, 32000u * 512);
  EXPECT_EQ(devices[1].name, "nvme0n1");
  EXPECT_EQ(devices[2].name, "vda");
  EXPECT_EQ(devices[2].write_bytes, 4u * 512);
}

TEST(ParseDiskstatsTest, BrokenLinesNameTheirLine) {
  const struct {
    const char* text;
    const char* error;
  } kCases[] = {
      {"8 0 sda 1 2 3\n", "line 1: expected at least 14 fields"},
      {"8 0\n", "line 1: expected at least 14 fields"},
      {"8 0 sda 0 0 0 0 0 0 0 0 0 0 0\n8 1 sda1 1 2 x 4 5 6 7 8 9 10 11\n", "line 2: sda1: parsing \"x\""},
      {"x 0 sda 1 2 3 4 5 6 7 8 9 10 11\n", "line 1: device number: parsing \"x\""},
      {"8 0 sda 1 2 18446744073709551616 4 5 6 7 8 9 10 11\n", "value out of range"},
      {"8 0 sda 1 2 36028797018963968 4 5 6 7 8 9 10 11\n", "sda: sector count out of range"},
  };
  // Lines are counted from 1, and a bad counter also names its device; 2^55 sectors fits in 64
  // bits, but times 512 it is 2^64, which does not.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    std::vector<DiskCounters> devices;
    EXPECT_THAT(ParseDiskstats(c.text, devices), HasError(HasSubstr(c.error)));
  }
}

constexpr const char* kNetHeader =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier "
    "compressed\n";

// bytes_recv sums the first counter and bytes_sent the ninth over every interface, lo included;
// eth0's 12345678901 also shows that counts past 32 bits are kept whole.
TEST(ParseNetDevTotalTest, SumsEveryInterfaceLoopbackIncluded) {
  const std::string text =
      std::string(kNetHeader) +
      "    lo:    3267      29    0    0    0     0          0         0     3267      29    0    0 "
      "   0     0       0          0\n"
      "  eth0:12345678901 732 0 0 0 0 0 0 42076 550 0 0 0 0 0 0\n";
  Result<std::optional<NetCounters>> total = ParseNetDevTotal(text);
  ASSERT_THAT(total, IsOk());
  ASSERT_TRUE(total->has_value());
  EXPECT_EQ((*total)->bytes_recv, 3267u + 12345678901u);
  EXPECT_EQ((*total)->bytes_sent, 3267u + 42076u);
}

TEST(ParseNetDevTotalTest, NoInterfaceGivesNoEntry) {
  // A text with only the header is not an error; it gives an empty optional.
  Result<std::optional<NetCounters>> total = ParseNetDevTotal(kNetHeader);
  ASSERT_THAT(total, IsOk());
  EXPECT_FALSE(total->has_value());
}

TEST(ParseNetDevTotalTest, BrokenLinesNameTheirLine) {
  const struct {
    const char* line;
    const char* error;
  } kCases[] = {
      {"eth0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n", "line 3: no interface name"},
      {"eth0: 1 2 3 4 5 6 7 8\n", "line 3: expected 16 counters"},
      {"eth0: 1 2 3 4 5 6 7 8 x 10 11 12 13 14 15 16\n", "line 3: eth0: parsing \"x\": invalid syntax"},
      {"eth0: 18446744073709551616 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n", "value out of range"},
      {"lo: 18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\neth0: 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n",
       "line 4: byte total out of range"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_THAT(ParseNetDevTotal(std::string(kNetHeader) + c.line), HasError(HasSubstr(c.error)));
  }
}

}  // namespace
}  // namespace senlo::hoststats
