/*
 * Checks that ReadRegularFile reads regular files up to a byte cap, including an empty file and
 * one of exactly the cap. It refuses missing paths, directories, devices, FIFOs and contents past
 * the cap, with errors that name the failing step, open or read, and the path.
 */
#include "platform/file_read.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace senlo::platform {
namespace {

using ::senlo::testing::HasError;
using ::senlo::testing::IsOkAndHolds;

// A small cap, so a 65-byte file and /proc/self/status both go over it.
constexpr size_t kCap = 64;

TEST(ReadRegularFileTest, ReadsRegularFilesUpToTheCap) {
  testing::TempDir dir;
  const std::string at_cap(kCap, 'k');
  EXPECT_THAT(ReadRegularFile(dir.WriteFile("empty", "").string(), kCap), IsOkAndHolds(""));
  EXPECT_THAT(ReadRegularFile(dir.WriteFile("at-cap", at_cap).string(), kCap), IsOkAndHolds(at_cap));
  // Proc files report size 0 and are read to their end.
  Result<std::string> status = ReadRegularFile("/proc/self/status", 1 << 20);
  ASSERT_THAT(status, senlo::testing::IsOk());
  EXPECT_THAT(*status, ::testing::HasSubstr("Name:"));
}

TEST(ReadRegularFileTest, RefusesWhatIsNoFileOrTooLarge) {
  testing::TempDir dir;
  const std::string over_cap = dir.WriteFile("over-cap", std::string(kCap + 1, 'k')).string();
  const std::string missing = (dir.path() / "missing").string();
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // Nobody writes: an open or read would block.
  const struct {
    const char* name;
    std::string path;
    std::string error;
  } kCases[] = {
      {"missing", missing, "open " + missing + ": no such file or directory"},
      {"directory", dir.path().string(), "read " + dir.path().string() + ": is a directory"},
      {"device", "/dev/zero", "read /dev/zero: not a regular file"},
      {"fifo", fifo, "read " + fifo + ": not a regular file"},
      {"over the cap", over_cap, "read " + over_cap + ": file is larger than 64 bytes"},
      // Size 0 in its attributes, more than the cap in its contents.
      {"growing proc file", "/proc/self/status", "read /proc/self/status: file is larger than 64 bytes"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The FIFO case can only finish if ReadRegularFile refuses the FIFO without waiting for a
    // writer.
    EXPECT_THAT(ReadRegularFile(c.path, kCap), HasError(c.error));
  }
}

}  // namespace
}  // namespace senlo::platform
