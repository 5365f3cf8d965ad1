/*
 * Tests two parts of the plugin's CLI driver. LogFilePath picks the log file from the -log-file
 * option or else from the config's log directory. InitAsExecutable drives a plugin through its
 * start, wait and stop steps. A RecordingPlugin and the hook lambdas append to one shared calls
 * vector, so the order of every step can be checked, along with what the output writer held at
 * each point.
 */
#include "plugins/senlo/plugin_main.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/testing/capture_writer.h"
#include "tests/testing/captured_log.h"

namespace senlo::plugin {
namespace {

using ::senlo::testing::CapturedLog;
using ::senlo::testing::CaptureWriter;
using ::testing::ElementsAre;

// A set log_file always wins. Otherwise monitoring.log is joined to log_dir and the path
// normalised, so "run/./logs/../" gives "run/monitoring.log". With neither set, the result is
// empty.
TEST(LogFilePathTest, FlagThenLogDirThenNone) {
  const struct {
    std::string log_file;
    std::string log_dir;
    std::string want;
  } kCases[] = {
      {"/tmp/x.log", "/var/log/senlo", "/tmp/x.log"},
      {"", "/var/log/senlo", "/var/log/senlo/monitoring.log"},
      {"", "/var/log/senlo/", "/var/log/senlo/monitoring.log"},
      {"", "run/./logs/../", "run/monitoring.log"},
      {"", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.log_file + "|" + c.log_dir);
    config::MonitoringConfig config;
    config.log_dir = c.log_dir;
    EXPECT_EQ(LogFilePath({.log_file = c.log_file}, config), c.want);
  }
}

// Records the calls of the CLI driver in order.
class RecordingPlugin final : public shared::TarvinCloudAgentPlugin {
 public:
  // calls is held by reference and must outlive the plugin. start_fails makes Start return an
  // error instead of true.
  explicit RecordingPlugin(std::vector<std::string>& calls, bool start_fails)
      : calls_(calls), start_fails_(start_fails) {}
  Result<bool> Start() override {
    calls_.push_back("Start");
    if (start_fails_) return Fail("no breaker registry");
    return true;
  }
  Result<shared::PluginStatus> Status() override { return shared::PluginStatus{}; }
  Result<bool> Stop() override {
    calls_.push_back("Stop");
    return true;
  }

 private:
  std::vector<std::string>& calls_;
  bool start_fails_;
};

TEST(InitAsExecutableTest, RunsTheCliSequence) {
  // The sequence is the same whether or not Start fails: wait, Stop and after_stop still run, and
  // the only difference is the logged failure line. The wait hook returns at once.
  for (bool start_fails : {false, true}) {
    SCOPED_TRACE(start_fails);
    CapturedLog log;
    CaptureWriter out;
    std::vector<std::string> calls;
    RecordingPlugin plugin(calls, start_fails);
    InitAsExecutable(plugin, {.out = &out,
                              .wait = [&] { calls.push_back("wait:" + out.Text()); },
                              .before_start = [&] { calls.push_back("before_start"); },
                              .after_stop = [&] { calls.push_back("after_stop:" + out.Text()); }});
    EXPECT_THAT(calls, ElementsAre("before_start", "Start", "wait:Press Ctrl+C to exit\n", "Stop",
                                   "after_stop:Press Ctrl+C to exit\n"));
    // The prompt is written before wait, and one bare newline is written after after_stop returns,
    // since that hook still saw only the prompt.
    EXPECT_EQ(out.Text(), "Press Ctrl+C to exit\n\n");
    EXPECT_EQ(log.Text(), start_fails ? "starting senlo plugin in cli mode\n"
                                        "failed to start senlo plugin no breaker registry\n"
                                      : "starting senlo plugin in cli mode\n");
  }
}

}  // namespace
}  // namespace senlo::plugin
