/*
 * Tests the client library's logging: DefaultSDKLogger built from fake environment, clock,
 * captured standard error and a temporary directory; NewSDKLogger taking those pieces from the
 * process-wide platform; and the free call forms that forward to whatever logger SetSDKLogger
 * installed. The level comes from KIV_SDK_DEBUG, and the destination from KIV_SDK_LOG_OUTPUT_MODE
 * and KIV_SDK_LOG_FILE. Each test builds its own fakes, so expected text depends only on what the
 * test sets.
 */
#include "sdk/common/log/sdk_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "tests/testing/capture_writer.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/fake_random.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace senlo::common::log {
namespace {

using ::senlo::testing::CaptureWriter;
using ::senlo::testing::FakeClock;
using ::senlo::testing::FakeEnv;
using ::senlo::testing::FakeRandom;
using ::senlo::testing::HasError;
using ::senlo::testing::TempDir;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;

// Fresh fakes for each case; Build hands them to DefaultSDKLogger::New as its options and unwraps
// the Result.
struct Fixture {
  FakeEnv env;
  FakeClock clock;
  CaptureWriter err;
  TempDir dir;
  std::unique_ptr<DefaultSDKLogger> Build() {
    Result<std::unique_ptr<DefaultSDKLogger>> logger =
        DefaultSDKLogger::New({.env = env, .clock = clock, .stderr_writer = err, .working_dir = dir.path()});
    // EXPECT rather than ASSERT because gtest's ASSERT macros need a void function; on failure the
    // caller gets nullptr.
    EXPECT_TRUE(logger.has_value());
    return logger ? std::move(*logger) : nullptr;
  }
};

// Unset and "null" give 0, single letters and full names give their level in any case ("Verbose"
// is 3), "1" gives 3, and an unrecognised value such as "yes" gives 1.
TEST(DefaultSDKLoggerTest, LevelFromEnvironment) {
  const struct {
    const char* value;  // Null: unset.
    int want;
  } kCases[] = {{nullptr, 0}, {"null", 0},    {"i", 1}, {"INFO", 1}, {"d", 2}, {"DEBUG", 2},
                {"v", 3},     {"Verbose", 3}, {"1", 3}, {"yes", 1},  {"", 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value ? c.value : "<unset>");
    Fixture f;
    if (c.value) f.env.Set("KIV_SDK_DEBUG", c.value);
    auto logger = f.Build();
    EXPECT_EQ(logger->LogLevel(), c.want);
    if (c.value) {
      // Any set value, even one that yields level 0, makes construction announce the level as an
      // INFO line; the two spaces after the colon are matched exactly.
      EXPECT_THAT(f.err.Text(), HasSubstr("logger level set to:  " + std::to_string(c.want) + "\n"));
      EXPECT_THAT(f.err.Text(), ::testing::StartsWith("INFO "));
    } else {
      EXPECT_THAT(f.err.Text(), IsEmpty());
    }
  }
}

TEST(DefaultSDKLoggerTest, LinesAreGatedByLevel) {
  const int kLevels[] = {0, 1, 2, 3};
  for (int level : kLevels) {
    SCOPED_TRACE(level);
    Fixture f;
    const char* kValues[] = {"null", "info", "debug", "verbose"};
    // Indexed by level, so kValues[level] is the setting that should produce that level.
    f.env.Set("KIV_SDK_DEBUG", kValues[level]);
    auto logger = f.Build();
    // Clears the construction announcement; without it the INFO check below would be true even at
    // level 0, because that announcement is itself an INFO line.
    f.err.Clear();
    ASSERT_TRUE(logger->Log(kLogDebug, "debug line", std::source_location::current()).has_value());
    // The message already ends in a newline; the check at 141 shows the logger does not add a
    // second one.
    ASSERT_TRUE(logger->Log(kLogInfo, "info line\n", std::source_location::current()).has_value());
    ASSERT_TRUE(logger->Log(kLogVerbose, "verbose line", std::source_location::current()).has_value());
    const std::string text = f.err.Text();
    // A line of level k appears only when k is at most the configured level: at level 2, DEBUG and
    // INFO appear and VERBOSE does not.
    EXPECT_EQ(text.find("DEBUG ") != std::string::npos, level >= 2);
    EXPECT_EQ(text.find("INFO ") != std::string::npos, level >= 1);
    EXPECT_EQ(text.find("VERBOSE ") != std::string::npos, level >= 3);
    if (level >= 2) {
      // Line layout: level word, date with slashes, time to six fractional digits, then the source
      // file's base name (no directory), its line number, ": " and the message.
      EXPECT_THAT(text, ContainsRegex(R"(DEBUG [0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6} )"
                                      R"(sdk_logger_test\.cc:[0-9]+: debug line)"));
    }
    if (level >= 1) {
      EXPECT_THAT(text, HasSubstr(": info line\n"));
    }
    EXPECT_THAT(text, Not(HasSubstr("\n\n")));
  }
}

// COMBINE sends each line both to standard error and to a file in working_dir; the file also
// receives the level announcement.
TEST(DefaultSDKLoggerTest, CombineWritesToStderrAndAFileNamedByTheClock) {
  Fixture f;
  f.env.Set("KIV_SDK_DEBUG", "debug");
  f.env.Set("KIV_SDK_LOG_OUTPUT_MODE", "COMBINE");
  auto logger = f.Build();
  ASSERT_TRUE(logger->Log(kLogDebug, "both", std::source_location::current()).has_value());
  // The file name uses the fake clock's Now in whole seconds since the epoch, so the test can
  // predict it.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(f.clock.Now().time_since_epoch()).count();
  const std::filesystem::path file = f.dir.path() / ("logging_" + std::to_string(seconds) + ".log");
  const std::string in_file = testing::ReadFileOrEmpty(file);
  EXPECT_THAT(in_file, HasSubstr("logger level set to:  2"));
  EXPECT_THAT(in_file, HasSubstr(": both\n"));
  EXPECT_THAT(f.err.Text(), HasSubstr(": both\n"));
  // Masked with perms::all, the file's mode must be owner read-write and read-only for group and
  // others.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

TEST(DefaultSDKLoggerTest, FileModeWritesOnlyTheNamedFile) {
  Fixture f;
  f.env.Set("KIV_SDK_DEBUG", "i");
  // "f" is accepted as the file mode; nothing, not even the announcement, goes to standard error.
  f.env.Set("KIV_SDK_LOG_OUTPUT_MODE", "f");
  const std::filesystem::path file = f.dir.WriteFile("sdk.log", "earlier\n");
  f.env.Set("KIV_SDK_LOG_FILE", file.string());
  auto logger = f.Build();
  ASSERT_TRUE(logger->Log(kLogInfo, "only file", std::source_location::current()).has_value());
  EXPECT_THAT(f.err.Text(), IsEmpty());
  // The earlier content stays first, so the named file is appended to, not truncated.
  EXPECT_THAT(testing::ReadFileOrEmpty(file),
              MatchesRegex("earlier\nINFO .*logger level set to:  1\nINFO .*only file\n"));
}

TEST(DefaultSDKLoggerTest, UnknownModeOpensNoFile) {
  Fixture f;
  f.env.Set("KIV_SDK_DEBUG", "i");
  // An unrecognised mode falls back to standard error only: no file appears in the working
  // directory.
  f.env.Set("KIV_SDK_LOG_OUTPUT_MODE", "both");
  auto logger = f.Build();
  EXPECT_TRUE(std::filesystem::is_empty(f.dir.path()));
  EXPECT_THAT(f.err.Text(), HasSubstr("logger level set to:"));
}

TEST(DefaultSDKLoggerTest, UnopenableFileIsAnError) {
  Fixture f;
  f.env.Set("KIV_SDK_DEBUG", "i");
  f.env.Set("KIV_SDK_LOG_OUTPUT_MODE", "file");
  f.env.Set("KIV_SDK_LOG_FILE", (f.dir.path() / "missing" / "x.log").string());
  // No working_dir is passed; the path in KIV_SDK_LOG_FILE is used, and New fails because its
  // directory does not exist.
  Result<std::unique_ptr<DefaultSDKLogger>> logger =
      DefaultSDKLogger::New({.env = f.env, .clock = f.clock, .stderr_writer = f.err});
  EXPECT_THAT(logger, HasError(HasSubstr("x.log: no such file or directory")));
  // Standard error begins with a VERBOSE line even though the level is 1, so that line is written
  // regardless of level.
  EXPECT_THAT(f.err.Text(), ::testing::StartsWith("VERBOSE "));
}

// A logger that keeps its lines, installed process-wide.
// The library's own logger, made when nobody installed one, reads the environment, clock and
// standard error of the platform main installed, not the process's real ones.
TEST(NewSDKLoggerTest, TakesItsPiecesFromTheInstalledPlatform) {
  FakeEnv env;
  env.Set("KIV_SDK_DEBUG", "debug");
  // A fixed date distinct from the real one, so the announcement's date shows which clock was
  // read.
  FakeClock clock(std::chrono::sys_days{std::chrono::February / 3 / 2001} + std::chrono::hours(12));
  FakeRandom random;
  CaptureWriter out;
  CaptureWriter err;
  const platform::Platform fake{.clock = clock, .env = env, .random = random, .out = out, .err = err};
  // NewSDKLogger must run while the fake platform is installed; the real one is put back right
  // after so later tests see the real platform.
  platform::Platform::InstallForProcess(fake);
  std::unique_ptr<SDKLogger> logger = NewSDKLogger();
  platform::Platform::InstallForProcess(platform::Platform::Real());

  EXPECT_EQ(logger->LogLevel(), kLogDebug);
  EXPECT_THAT(err.Text(), ContainsRegex("^INFO 2001/02/03 .*logger level set to:  2\n"));
  // Log output goes to the platform's err writer only.
  EXPECT_THAT(out.Text(), IsEmpty());
}

// Records every call as "<level> <message>" with no filtering of its own, so any line missing from
// `lines` was dropped before Log was called.
class KeepingLogger final : public SDKLogger {
 public:
  explicit KeepingLogger(int level) : level_(level) {}
  Result<void> Log(int level, std::string_view message, const std::source_location&) override {
    lines.push_back(std::to_string(level) + " " + std::string(message));
    return {};
  }
  int LogLevel() const override { return level_; }
  std::vector<std::string> lines;

 private:
  int level_;
};

TEST(SDKLoggerTest, CallFormsReachTheInstalledLogger) {
  auto keeping = std::make_shared<KeepingLogger>(kLogDebug);
  SetSDKLogger(keeping);
  // Logf logs at level 1; the Debug forms log at 2. Debugf understands %q (quoted), Debug joins
  // its arguments with a space only between two non-string ones ("c",1,2,"d" gives "c1 2d"), and
  // Debugln adds a newline.
  Logf("a %d", 1);
  Debugf("b %q", "x");
  Debug("c", 1, 2, "d");
  Debugln("e");
  int ran = 0;
  // The IfDebug and IfInfo callbacks run only when the installed logger's LogLevel reaches their
  // level; at debug both run, so ran becomes 2.
  IfDebug([&] { ++ran; });
  IfInfo([&] { ++ran; });
  EXPECT_THAT(keeping->lines, ::testing::ElementsAre("1 a 1", "2 b \"x\"", "2 c1 2d", "2 e\n"));
  EXPECT_EQ(ran, 2);

  auto quiet = std::make_shared<KeepingLogger>(kLogInfo);
  // With an info-level logger, Debugf produces nothing and IfDebug's callback is skipped, so ran
  // stays 2 and only the Logf line reaches Log.
  SetSDKLogger(quiet);
  Debugf("dropped");
  IfDebug([&] { ++ran; });
  Logf("kept");
  EXPECT_THAT(quiet->lines, ::testing::ElementsAre("1 kept"));
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace senlo::common::log
