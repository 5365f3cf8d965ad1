// The built program, run as a child process: exit statuses, CLI mode and its signals.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/testing/temp_dir.h"

extern char** environ;

namespace senlo {
namespace {

using ::senlo::testing::ReadFileOrEmpty;
using ::senlo::testing::TempDir;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kPrompt = "Press Ctrl+C to exit\n";

// A running senlo with its standard output and error on pipes.
class Child {
 public:
  // `isolate` runs it in a network namespace of its own, so it can reach no host at all.
  Child(const std::vector<std::string>& args, const std::filesystem::path& cwd, bool isolate) {
    std::vector<std::string> argv;
    if (isolate) argv = {"unshare", "-n", "--"};
    argv.push_back(SENLO_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);

    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    EXPECT_EQ(::posix_spawnp(&pid_, raw[0], &actions, nullptr, raw.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    ::close(out_);
    ::close(err_);
  }

  // Reads standard output until it holds at least `size` bytes or ends.
  const std::string& ReadOut(size_t size) {
    char buffer[4096];
    while (stdout_.size() < size) {
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      stdout_.append(buffer, static_cast<size_t>(n));
    }
    return stdout_;
  }
  void Signal(int signal) { ASSERT_EQ(::kill(pid_, signal), 0); }
  // Waits for the end; the raw wait status.
  int Wait() {
    if (status_ < 0) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = status;
    }
    return status_;
  }
  // Everything written to standard output and error, once the child has ended.
  std::string Out() {
    ReadOut(SIZE_MAX);
    return stdout_;
  }
  std::string Err() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(err_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  int status_ = -1;
  std::string stdout_;
};

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

// Runs that start the controller are isolated from every network; that needs root.
bool CanIsolate() { return ::geteuid() == 0; }

// Lines of `text` without their "date time file:line: " prefix.
std::vector<std::string> Messages(const std::string& text) {
  std::vector<std::string> messages;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    const size_t cut = line.find(": ");  // After "file.cc:NN".
    messages.push_back(cut == std::string::npos ? line : line.substr(cut + 2));
    start = end + 1;
  }
  return messages;
}

TEST(SenloBinaryTest, ExitStatusesBeforeAnythingRuns) {
  TempDir dir;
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

TEST(SenloBinaryTest, NoReadableConfigExitsWithStatusTwo) {
  if (std::filesystem::exists("/etc/tarvin-cloud-agent/plugins/senlo/config.yml")) {
    GTEST_SKIP() << "this machine has a system-wide config.yml";
  }
  TempDir dir;
  const std::string missing = (dir.path() / "missing.yml").string();
  const std::string beside_exe = (std::filesystem::path(SENLO_BINARY).parent_path() / "config.yml").string();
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
  void SetUp() override {
    if (!CanIsolate()) GTEST_SKIP() << "CLI runs need root for a private network namespace";
    config_ = dir_.WriteFile("config.yml", "logDir: " + (dir_.path() / "logs").string() + "\n").string();
  }
  std::filesystem::path LogFile() const { return dir_.path() / "logs" / "monitoring.log"; }

  TempDir dir_;
  std::string config_;
};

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
  const auto at = [&](std::string_view m) { return std::find(lines.begin(), lines.end(), m) - lines.begin(); };
  EXPECT_LT(at("starting senlo plugin in cli mode"), at("current senlo version 1.55.4-10"));
  EXPECT_LT(at("Telemetry Interval  10s"), at("stopping senlo"));
  EXPECT_LT(at("stopping senlo"), at("will exit after 5s"));
}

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

TEST_F(CliModeTest, SigtermEndsItAtOnceWithoutTheStopSequence) {
  Child child({"-cli", "-agent-config", config_}, dir_.path(), /*isolate=*/true);
  ASSERT_EQ(child.ReadOut(kPrompt.size()), kPrompt);
  child.Signal(SIGTERM);
  EXPECT_EQ(ExitCode(child.Wait()), -SIGTERM);
  EXPECT_EQ(child.Out(), kPrompt);
  EXPECT_THAT(ReadFileOrEmpty(LogFile()), ::testing::Not(HasSubstr("stopping senlo")));
}

TEST_F(CliModeTest, LogFileFlagWinsOverLogDir) {
  const std::filesystem::path log_file = dir_.path() / "elsewhere" / "senlo.log";
  Child child({"-cli", "-agent-config", config_, "-log-file", log_file.string()}, dir_.path(), /*isolate=*/true);
  ASSERT_EQ(child.ReadOut(kPrompt.size()), kPrompt);
  child.Signal(SIGINT);
  EXPECT_EQ(ExitCode(child.Wait()), 0);
  EXPECT_THAT(ReadFileOrEmpty(log_file), HasSubstr("starting senlo plugin in cli mode\n"));
  EXPECT_FALSE(std::filesystem::exists(LogFile()));
}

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
