#include "platform/footprint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace senlo::platform {
namespace {

// Resident file-backed pages of this process, in KiB.
long RssFileKib() {
  std::ifstream status("/proc/self/status");
  for (std::string key; status >> key;) {
    if (key == "RssFile:") {
      long kib = -1;
      status >> kib;
      return kib;
    }
  }
  return -1;
}

// Data that start-up relocates or the program writes: it must read the same after a release.
struct Shape {
  virtual ~Shape() = default;
  virtual int Sides() const = 0;
};
struct Square final : Shape {
  int Sides() const override { return 4; }
};
const char* const kNames[] = {"zero", "one", "two"};  // Pointers relocated at load time.
int g_written = 1;

TEST(ReleaseStartupPagesTest, GivesBackFilePagesAndKeepsDataAndCodeWorking) {
  g_written = 42;
  const std::unique_ptr<Shape> shape = std::make_unique<Square>();
  const long before = RssFileKib();
  ASSERT_GT(before, 0);

  const size_t advised = ReleaseStartupPages();
  const long after = RssFileKib();

  EXPECT_GT(advised, 0u);
  // Only what the few calls since have touched comes back.
  EXPECT_LT(after, before / 2) << before << " KiB of file pages before, " << after << " KiB after";
  EXPECT_EQ(g_written, 42);
  EXPECT_EQ(shape->Sides(), 4);
  EXPECT_STREQ(kNames[2], "two");
  // Unwinding reads the unwind tables, which come back from the file.
  EXPECT_THROW(throw std::runtime_error("released"), std::runtime_error);
  // Released twice, the code still runs: pages come back on each use.
  EXPECT_GT(ReleaseStartupPages(), 0u);
  EXPECT_EQ(shape->Sides(), 4);
}

}  // namespace
}  // namespace senlo::platform
