/*
 * Checks FileCache. ReadFromCache keeps the first successful contents of a path and returns them
 * even after the file is rewritten or removed, while Read always goes to disk. Failed reads are
 * not stored, so a file that appears later is picked up. Every read takes a byte cap, and a
 * directory is refused.
 */
#include "sdk/common/files/file_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace senlo::common::files {
namespace {

using ::senlo::testing::HasError;
using ::senlo::testing::IsOkAndHolds;
using ::testing::HasSubstr;

// Every read here uses the same cap as credential files.
constexpr size_t kCap = platform::kMaxCredentialFileBytes;

TEST(FileCacheTest, CachedReadKeepsFirstContents) {
  testing::TempDir dir;
  const std::string path = dir.WriteFile("key.pem", "first").string();
  FileCache cache;
  EXPECT_THAT(cache.ReadFromCache(path, kCap), IsOkAndHolds("first"));
  dir.WriteFile("key.pem", "second");
  EXPECT_THAT(cache.ReadFromCache(path, kCap), IsOkAndHolds("first"));
  // The uncached read shares the lock but not the memory.
  EXPECT_THAT(cache.Read(path, kCap), IsOkAndHolds("second"));
  std::filesystem::remove(path);
  // Deleting the file does not evict it; the cached bytes are still returned.
  EXPECT_THAT(cache.ReadFromCache(path, kCap), IsOkAndHolds("first"));
}

TEST(FileCacheTest, FailedReadIsNotRemembered) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "late.pem").string();
  FileCache cache;
  // The failure names the path after "open", and nothing is cached for it.
  EXPECT_THAT(cache.ReadFromCache(path, kCap), HasError(HasSubstr("open " + path + ": ")));
  dir.WriteFile("late.pem", "now here");
  EXPECT_THAT(cache.ReadFromCache(path, kCap), IsOkAndHolds("now here"));
}

TEST(FileCacheTest, ReadsEmptyAndLargeFiles) {
  testing::TempDir dir;
  const std::string big(100000, 'x');
  FileCache cache;
  EXPECT_THAT(cache.Read(dir.WriteFile("empty", "").string(), kCap), IsOkAndHolds(""));
  // 100000 bytes stay under the cap and come back intact; an empty file reads as an empty string,
  // not an error.
  EXPECT_THAT(cache.Read(dir.WriteFile("big", big).string(), kCap), IsOkAndHolds(big));
}

TEST(FileCacheTest, DirectoryIsAnError) {
  testing::TempDir dir;
  FileCache cache;
  // Reading a directory fails at read time, and the error names the path.
  EXPECT_THAT(cache.Read(dir.path().string(), kCap), HasError(HasSubstr("read " + dir.path().string())));
}

}  // namespace
}  // namespace senlo::common::files
