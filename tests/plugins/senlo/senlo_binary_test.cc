// The built program, run as a child process: exit statuses, CLI mode and its signals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/plugins/senlo/child_process.h"
#include "tests/testing/temp_dir.h"

namespace senlo {
namespace {

using ::senlo::testing::ExitCode;
using ::senlo::testing::Messages;
using ::senlo::testing::ReadFileOrEmpty;
using ::senlo::testing::TempDir;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Written to stdout once CLI mode runs. Tests read exactly these bytes before sending any signal.
constexpr std::string_view kPrompt = "Press Ctrl+C to exit\n";

// Runs that start the controller are isolated from every network; that needs root.
bool CanIsolate() { return ::geteuid() == 0; }

// A running senlo; `isolate` runs it in a network namespace of its own, so it can reach no host.
class Child : public testing::Child {
 public:
  // cwd also matters to the program: config.yml in the working directory is one of the places it
  // looks for a config.
  Child(const std::vector<std::string>& args, const std::filesystem::path& cwd, bool isolate)
      : testing::Child(Command(args, isolate), cwd) {}

 private:
  // With isolate, the program runs under "unshare -n --", which gives it a new network namespace
  // with no route to any host; creating one needs root, hence CanIsolate. SENLO_BINARY is the
  // built program's path, a macro.
  static std::vector<std::string> Command(const std::vector<std::string>& args, bool isolate) {
    std::vector<std::string> argv;
    if (isolate) argv = {"unshare", "-n", "--"};
    argv.push_back(SENLO_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
};

// Each case ends before the program does any work. Flag errors exit 2 with the error line and then
// the usage, help exits 0 with the usage alone, and plugin mode without -cli exits 1 when the
// host's cookie is absent. No case writes to stdout.
TEST(SenloBinaryTest, ExitStatusesBeforeAnythingRuns) {
  TempDir dir;
  // The config sets only logDir, under the temporary directory, so nothing is written outside it.
  const std::string config = dir.WriteFile("config.yml", "logDir: " + (dir.path() / "logs").string() + "\n").string();
  const struct {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string err_start;
    std::string err_has;
  } kCases[] = {
      {"unknown flag", {"-nope"}, 2, "flag provided but not defined: -nope\nUsage of ", "\n  -agent-config string\n"},
      {"bad bool", {"-cli=maybe"}, 2, "invalid boolean value \"maybe\" for -cli", "Usage of "},
      {"missing value", {"-log-file"}, 2, "flag needs an argument: -log-file\nUsage of ", "-metadata-config string"},
      {"help", {"-help"}, 0, "Usage of ", "    \trun the monitoring in cli mode\n"},
      {"plugin mode without the host's cookie", {"-agent-config", config}, 1, "", "This binary is a plugin."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Child child(c.args, dir.path(), /*isolate=*/false);
    EXPECT_EQ(ExitCode(child.Wait()), c.status);
    EXPECT_EQ(child.Out(), "");
    const std::string err = child.Err();
    EXPECT_THAT(err, StartsWith(c.err_start));
    EXPECT_THAT(err, HasSubstr(c.err_has));
  }
}

// Skipped where the system-wide config exists, since the program would read it. The error lists
// the locations in the order they are tried: the -agent-config path, the system-wide file,
// config.yml in the working directory, then config.yml beside the binary. The last open error
// follows the list.
TEST(SenloBinaryTest, NoReadableConfigExitsWithStatusTwo) {
  if (std::filesystem::exists("/etc/tarvin-cloud-agent/plugins/senlo/config.yml")) {
    GTEST_SKIP() << "this machine has a system-wide config.yml";
  }
  TempDir dir;
  const std::string missing = (dir.path() / "missing.yml").string();
  const std::string beside_exe = (std::filesystem::path(SENLO_BINARY).parent_path() / "config.yml").string();
  // The expected final error names this file, so it must not exist.
  ASSERT_FALSE(std::filesystem::exists(beside_exe));
  Child child({"-cli", "-agent-config", missing}, dir.path(), /*isolate=*/false);
  EXPECT_EQ(ExitCode(child.Wait()), 2);
  EXPECT_EQ(child.Out(), "");
  const std::string err = child.Err();
  EXPECT_THAT(err, HasSubstr(" failed to read any config file from provided config locations: [" + missing +
                             " /etc/tarvin-cloud-agent/plugins/senlo/config.yml " +
                             (dir.path() / "config.yml").string() + " " + beside_exe + "]\n"));
  EXPECT_THAT(err, EndsWith("\nopen " + beside_exe + ": no such file or directory\n"));
}

class CliModeTest : public ::testing::Test {
 protected:
  // GTEST_SKIP in SetUp skips the test body as well.
  void SetUp() override {
    if (!CanIsolate()) GTEST_SKIP() << "CLI runs need root for a private network namespace";
    config_ = dir_.WriteFile("config.yml", "logDir: " + (dir_.path() / "logs").string() + "\n").string();
  }
  // The config's logDir joined with the default name monitoring.log, matching LogFilePath.
  std::filesystem::path LogFile() const { return dir_.path() / "logs" / "monitoring.log"; }

  TempDir dir_;
  std::string config_;
};

// SIGINT runs the stop sequence and exits 0, and stdout gets one newline after the prompt. The log
// must show the cli-mode line before the version line, the interval line before "stopping senlo",
// and "stopping senlo" before the exit delay.
TEST_F(CliModeTest, CtrlCStopsItCleanly) {
  Child child({"-cli", "-agent-config", config_}, dir_.path(), /*isolate=*/true);
  ASSERT_EQ(child.ReadOut(kPrompt.size()), kPrompt);
  child.Signal(SIGINT);
  EXPECT_EQ(ExitCode(child.Wait()), 0);
  EXPECT_EQ(child.Out(), std::string(kPrompt) + "\n");
  EXPECT_THAT(Messages(ReadFileOrEmpty(LogFile())),
              ::testing::IsSupersetOf({"starting senlo plugin in cli mode", "starting senlo plugin",
                                       "current senlo version 1.55.4-10", "Telemetry Interval  10s", "stopping senlo",
                                       "stopping and clearing cron jobs", "will exit after 5s"}));
  const std::vector<std::string> lines = Messages(ReadFileOrEmpty(LogFile()));
  // Returns lines.size() for an absent message, so an absent message counts as coming after every
  // present one.
  const auto at = [&](std::string_view m) { return std::find(lines.begin(), lines.end(), m) - lines.begin(); };
  EXPECT_LT(at("starting senlo plugin in cli mode"), at("current senlo version 1.55.4-10"));
  EXPECT_LT(at("Telemetry Interval  10s"), at("stopping senlo"));
  EXPECT_LT(at("stopping senlo"), at("will exit after 5s"));
}

// Extra SIGINTs during the stop sequence leave the exit status, stdout and the logged exit delay
// unchanged.
TEST_F(CliModeTest, ASecondCtrlCWhileStoppingChangesNothing) {
  Child child({"-cli", "-agent-config", config_}, dir_.path(), /*isolate=*/true);
  ASSERT_EQ(child.ReadOut(kPrompt.size()), kPrompt);
  child.Signal(SIGINT);
  child.Signal(SIGINT);
  child.Signal(SIGINT);
  EXPECT_EQ(ExitCode(child.Wait()), 0);
  EXPECT_EQ(child.Out(), std::string(kPrompt) + "\n");
  EXPECT_THAT(ReadFileOrEmpty(LogFile()), HasSubstr("will exit after 5s\n"));
}

// SIGTERM does not run the SIGINT path. The program dies from the signal, which ExitCode reports
// as its negative, so neither the trailing newline nor "stopping senlo" appears.
TEST_F(CliModeTest, SigtermEndsItAtOnceWithoutTheStopSequence) {
  Child child({"-cli", "-agent-config", config_}, dir_.path(), /*isolate=*/true);
  ASSERT_EQ(child.ReadOut(kPrompt.size()), kPrompt);
  child.Signal(SIGTERM);
  EXPECT_EQ(ExitCode(child.Wait()), -SIGTERM);
  EXPECT_EQ(child.Out(), kPrompt);
  EXPECT_THAT(ReadFileOrEmpty(LogFile()), ::testing::Not(HasSubstr("stopping senlo")));
}

// -log-file replaces logDir/monitoring.log entirely. Its parent directory "elsewhere" does not
// exist beforehand, so the program creates it.
TEST_F(CliModeTest, LogFileFlagWinsOverLogDir) {
  const std::filesystem::path log_file = dir_.path() / "elsewhere" / "senlo.log";
  Child child({"-cli", "-agent-config", config_, "-log-file", log_file.string()}, dir_.path(), /*isolate=*/true);
  ASSERT_EQ(child.ReadOut(kPrompt.size()), kPrompt);
  child.Signal(SIGINT);
  EXPECT_EQ(ExitCode(child.Wait()), 0);
  EXPECT_THAT(ReadFileOrEmpty(log_file), HasSubstr("starting senlo plugin in cli mode\n"));
  EXPECT_FALSE(std::filesystem::exists(LogFile()));
}

// The log path lies under a regular file, so it can never be created. The run still prints its
// prompt, stops on SIGINT and exits 0; only the log lines are lost.
TEST_F(CliModeTest, UnwritableLogPathLosesLinesOnly) {
  const std::filesystem::path blocker = dir_.WriteFile("blocker", "a file, not a directory");
  Child child({"-cli", "-agent-config", config_, "-log-file", (blocker / "senlo.log").string()}, dir_.path(),
              /*isolate=*/true);
  ASSERT_EQ(child.ReadOut(kPrompt.size()), kPrompt);
  child.Signal(SIGINT);
  EXPECT_EQ(ExitCode(child.Wait()), 0);
  EXPECT_EQ(child.Out(), std::string(kPrompt) + "\n");
}

}  // namespace
}  // namespace senlo
