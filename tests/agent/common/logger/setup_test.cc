/*
 * Checks SetupLogger, which expands the log path from the environment and logs the raw and
 * expanded path to the current output. It then points the plain logger at the file with
 * microseconds and short file names, and keeps a plugin logger that writes there too. Its state is
 * process-wide, so the fixture routes the plain logger to a capture writer before each test and
 * restores stderr and the standard flags after. Other tests cover ExpandEnv, CloseLogger,
 * UseLogFile, an unwritable path, and plugin and plain lines sharing one file.
 */
#include "agent/common/logger/setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "agent/common/logger/logger.h"
#include "tests/testing/capture_writer.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/temp_dir.h"

namespace senlo::logger {
namespace {

namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::ReadFileOrEmpty;
using ::testing::StartsWith;

// getline yields no empty element after a trailing newline, so the count equals the number of
// written lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The prefix the plain logger uses once the log file is set up.
constexpr const char* kPrefix =
    "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} [a-z_]+\\.cc:[0-9]+: ";

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override { Plain().SetOutput(before_); }
  void TearDown() override {
    Plain().SetOutput(platform::StderrWriter());
    Plain().SetFlags(logging::kStandardFlags);
  }

  testing::TempDir dir_;
  testing::CaptureWriter before_;  // The output before set-up (standard error in production).
};

// Runs first: the state is process-wide.
TEST_F(SetupTest, NoLogFileBeforeSetup) {
  // Nothing is set up yet, so there is no file writer and no plugin logger. An empty path keeps it
  // that way but still switches the flags to date, time, microseconds and short file, as kPrefix
  // shows.
  EXPECT_EQ(LogFileWriter(), nullptr);
  EXPECT_EQ(GetPluginLogger("senlo"), nullptr);
  SetupLogger("", testing::FakeEnv{}, platform::RealClock());
  EXPECT_EQ(LogFileWriter(), nullptr);
  EXPECT_EQ(GetPluginLogger("senlo"), nullptr);
  EXPECT_EQ(Plain().Flags(), logging::kDate | logging::kTime | logging::kMicroseconds | logging::kShortFile);
  Printf("still here");
  EXPECT_THAT(before_.Text(), MatchesRegex(std::string(kPrefix) + "still here\n"));
}

TEST(ExpandEnvTest, ReplacesDollarNames) {
  const testing::FakeEnv env{{"HOME", "/home/kiv"}, {"EMPTY", ""}, {"A_1", "x"}};
  // Rules as the cases show. $NAME takes the longest run of letters, digits and underscores, so
  // "$A_1b" looks up the unset A_1b. Unset and empty names give nothing. A $ at the end or before
  // a non-name character stays. "${}" and "$1" expand to nothing, and an unclosed "${" loses only
  // those two characters.
  const struct {
    const char* in;
    const char* want;
  } kCases[] = {
      {"$HOME/logs/monitoring.log", "/home/kiv/logs/monitoring.log"},
      {"${HOME}/logs", "/home/kiv/logs"},
      {"$HOME$A_1.log", "/home/kivx.log"},
      {"${A_1}b $A_1b", "xb "},
      {"/var/$UNSET/log", "/var//log"},
      {"/var/$EMPTY/log", "/var//log"},
      {"plain/path", "plain/path"},
      {"cost$", "cost$"},
      {"$/x", "$/x"},
      {"${}x", "x"},
      {"${HOME", "HOME"},
      {"$1x", "x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ExpandEnv(c.in, env), c.want);
  }
}

TEST_F(SetupTest, ExpandsPathAndLogsItBeforeAndAsFirstLineOfTheFile) {
  const testing::FakeEnv env{{"HOME", dir_.path().string()}};
  const fs::path expanded = dir_.path() / "logs" / "monitoring.log";
  SetupLogger("$HOME/logs/monitoring.log", env, platform::RealClock());
  Println("hello", 1);

  // The raw path is logged unexpanded, so its $ is escaped for the regex.
  const std::string want = "logFilepath: \\$HOME/logs/monitoring.log, expanded: " + expanded.string();
  EXPECT_THAT(before_.Text(), MatchesRegex(kPrefix + want + "\n"));
  const std::vector<std::string> lines = Lines(ReadFileOrEmpty(expanded));
  ASSERT_EQ(lines.size(), 2u);
  // The file's first line repeats the path message, logged from setup.cc once the file is open;
  // the second line is the test's own.
  EXPECT_THAT(lines[0], MatchesRegex(kPrefix + want));
  EXPECT_THAT(lines[0], HasSubstr("setup.cc:"));
  EXPECT_THAT(lines[1], MatchesRegex(std::string(kPrefix) + "hello 1"));
  EXPECT_THAT(lines[1], HasSubstr("setup_test.cc:"));
  ASSERT_NE(LogFileWriter(), nullptr);
}

TEST_F(SetupTest, LinesAfterCloseAppendToTheSameFile) {
  const fs::path path = dir_.path() / "monitoring.log";
  SetupLogger(path.string(), testing::FakeEnv{}, platform::RealClock());
  Println("before close");
  // After CloseLogger the plain logger still reaches the same file, so three lines land there: the
  // path line, "before close" and "exiting".
  CloseLogger();
  Println("exiting");
  const std::vector<std::string> lines = Lines(ReadFileOrEmpty(path));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[1], HasSubstr("before close"));
  EXPECT_THAT(lines[2], HasSubstr("exiting"));
  // A single directory entry shows that nothing after close opened a second file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(SetupTest, UseLogFilePointsThePlainLoggerBackAtTheFile) {
  const fs::path path = dir_.path() / "monitoring.log";
  SetupLogger(path.string(), testing::FakeEnv{}, platform::RealClock());
  testing::CaptureWriter elsewhere;
  Plain().SetOutput(elsewhere);
  Println("elsewhere");
  // Output had been moved elsewhere; UseLogFile points the plain logger back at the log file.
  UseLogFile();
  Println("back in the file");
  EXPECT_THAT(elsewhere.Text(), HasSubstr("elsewhere"));
  EXPECT_THAT(ReadFileOrEmpty(path), HasSubstr("back in the file"));
  EXPECT_THAT(ReadFileOrEmpty(path), ::testing::Not(HasSubstr("elsewhere")));
}

TEST_F(SetupTest, UnwritablePathLosesLinesAndNothingElse) {
  // A plain file where a directory is needed makes the log path impossible to create.
  dir_.WriteFile("not-a-dir", "x");
  const std::string path = (dir_.path() / "not-a-dir" / "monitoring.log").string();
  SetupLogger(path, testing::FakeEnv{}, platform::RealClock());
  Println("lost");
  // A plugin logger is still handed out and logs without failing; its lines, like the plain ones,
  // simply go nowhere.
  auto plugin = GetPluginLogger("senlo");
  ASSERT_NE(plugin, nullptr);
  plugin->Log(logging::LogLevel::kError, "lost too");
  CloseLogger();
  Println("lost after close");
  EXPECT_THAT(before_.Text(), HasSubstr("logFilepath: " + path));
  // The blocking file keeps its content.
  EXPECT_EQ(ReadFileOrEmpty(dir_.path() / "not-a-dir"), "x");
}

TEST_F(SetupTest, PluginLoggerWritesToTheFileWithoutInterleaving) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const fs::path path = dir_.path() / "monitoring.log";
  SetupLogger(path.string(), testing::FakeEnv{}, platform::RealClock());
  auto plugin = GetPluginLogger("senlo");
  ASSERT_NE(plugin, nullptr);
  // Debug ranks below info and is dropped, so the file holds only the path line plus the 800
  // thread lines.
  plugin->Log(logging::LogLevel::kDebug, "dropped");
  {
    // The scope joins all threads before the file is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        const std::string text(100, static_cast<char>('a' + t));
        for (int i = 0; i < 200; ++i) {
          // Even threads log through the plugin logger and odd ones through the plain logger, so
          // both write the same file; each line must match one whole form.
          if (t % 2 == 0) {
            plugin->Log(logging::LogLevel::kInfo, text, {{"i", "1"}});
          } else {
            Println(text);
          }
        }
      });
    }
  }
  const std::vector<std::string> lines = Lines(ReadFileOrEmpty(path));
  ASSERT_EQ(lines.size(), 1u + 4 * 200);
  for (size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    ASSERT_THAT(lines[i], ::testing::AnyOf(MatchesRegex(std::string(kPrefix) + "(b{100}|d{100})"),
                                           MatchesRegex("[0-9/]{10} [0-9:.]{15} \\[INFO\\]  setup_test\\.cc:[0-9]+: "
                                                        "senlo: (a{100}|c{100}): i=1")));
  }
}

}  // namespace
}  // namespace senlo::logger
