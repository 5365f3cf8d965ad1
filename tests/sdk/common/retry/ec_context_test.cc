/*
 * Tests how EventuallyConsistentContext picks its mode from the environment and keeps the end of
 * the window. In the in-process mode the end lives in memory. In file mode the end is the window
 * file's modification time, so separate contexts on the same path see each other's changes, and
 * each context creates a .lock file beside it.
 */
#include "sdk/common/retry/ec_context.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/testing/fake_clock.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace senlo::common::retry {
namespace {

using namespace std::chrono_literals;
using Mode = EventuallyConsistentContext::Mode;
using ::senlo::testing::FakeClock;
using ::senlo::testing::FakeEnv;
using ::senlo::testing::IsOk;
using ::senlo::testing::TempDir;

TEST(EcContextTest, ModeFromEnvironment) {
  FakeClock clock;
  const struct {
    std::optional<std::string> value;
    bool want_context;
    Mode want_mode;
    std::string want_file;
  } kCases[] = {
      {std::nullopt, true, Mode::kInProcess, ""},     {"inprocess", true, Mode::kInProcess, ""},
      {"InProcess", true, Mode::kInProcess, ""},      {"bogus", true, Mode::kInProcess, ""},
      {"FILE,/tmp/ec", true, Mode::kFile, "/tmp/ec"}, {"file,/tmp/a,b", true, Mode::kFile, "/tmp/a,b"},
      {"file", false, Mode::kInProcess, ""},          {"file,", false, Mode::kInProcess, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    FakeEnv env;
    if (c.value) env.Set(kEcConfigEnv, *c.value);
    auto context = EventuallyConsistentContext::FromEnv(env, clock);
    ASSERT_EQ(context != nullptr, c.want_context);
    if (!context) continue;
    EXPECT_EQ(context->GetMode(), c.want_mode);
    EXPECT_EQ(context->FileName(), c.want_file);
    EXPECT_EQ(context->LockFileName(), c.want_file.empty() ? "" : c.want_file + ".lock");
  }
}

TEST(EcContextTest, InProcessWindow) {
  FakeClock clock;
  auto context = EventuallyConsistentContext::InProcess(clock);
  EXPECT_EQ(context->GetEndOfWindow(), std::nullopt);
  const auto end = clock.Now() + 30s;
  ASSERT_THAT(context->SetEndOfWindow(end), IsOk());
  EXPECT_EQ(context->GetEndOfWindow(), end);
}

TEST(EcContextTest, FileWindowIsTheModificationTime) {
  FakeClock clock;
  TempDir dir;
  const std::string file = (dir.path() / "ec-window").string();
  auto context = EventuallyConsistentContext::File(clock, file);
  // The lock file exists as soon as the context is built, before any window file has been written.
  EXPECT_EQ(context->GetEndOfWindow(), std::nullopt);  // No file: no window.
  EXPECT_TRUE(std::filesystem::exists(file + ".lock"));

  // Another process moves the window by touching the file.
  auto other = EventuallyConsistentContext::File(clock, file);
  // The extra 250 ms checks that the stored time keeps sub-second precision.
  const auto end = clock.Now() + 90s + 250ms;
  ASSERT_THAT(other->SetEndOfWindow(end), IsOk());
  EXPECT_EQ(context->GetEndOfWindow(), end);

  // Clearing the window through one context clears it for the others too.
  ASSERT_THAT(other->SetEndOfWindow(std::nullopt), IsOk());
  EXPECT_EQ(context->GetEndOfWindow(), std::nullopt);
}

TEST(EcContextTest, UnreadableFileMeansNoWindow) {
  FakeClock clock;
  TempDir dir;
  // The path runs through a regular file, so the window cannot be read; this reads as no window
  // rather than as an error.
  const std::string file = (dir.path() / "not-a-dir" / "ec").string();
  dir.WriteFile("not-a-dir", "plain file");
  auto context = EventuallyConsistentContext::File(clock, file);
  EXPECT_EQ(context->GetEndOfWindow(), std::nullopt);
}

}  // namespace
}  // namespace senlo::common::retry
