#pragma once

// The program entry: the start-up sequence both run modes share, and the CLI-mode driver.
//
//   int main(int argc, char** argv) {
//     platform::ExitProcess(plugin::PluginMain(argc, argv, platform::Platform::Real()));
//   }

#include <functional>
#include <string>

#include "agent/shared/plugin.h"
#include "platform/platform.h"
#include "platform/writer.h"
#include "plugins/senlo/config/config.h"
#include "plugins/senlo/options/run_options.h"

namespace senlo::plugin {

// Parses the command line, loads the configuration, sets up the log file, builds the plugin's
// parts, then runs CLI mode (-cli) or plugin mode until it ends. The exit status is decided here:
// 2 for a command-line error, a configuration that does not load or a -csv that cannot work
// (plugin mode, no logDir), 0 for -help; these return before anything runs. Once the parts are
// built, the process ends here, with status 0 when the mode ended and 1 when the host's cookie
// is missing: a telemetry run still in progress is abandoned rather than waited for.
int PluginMain(int argc, char** argv, const platform::Platform& platform);

// The log file of this run: -log-file, else monitoring.log in logDir, else none (empty).
std::string LogFilePath(const options::RunOptions& options, const config::MonitoringConfig& config);

// Sets up logging to LogFilePath when there is one; otherwise the log stays on standard error.
void InitLogger(const options::RunOptions& options, const config::MonitoringConfig& config,
                const platform::Platform& platform);

struct CliSettings {
  platform::Writer* out = nullptr;     // Standard output; required.
  std::function<void()> wait;          // Returns on Ctrl+C; control::WaitForCtrlC(0) when empty.
  std::function<void()> before_start;  // Runs first, when set (the CSV file opens here).
  std::function<void()> after_stop;    // Runs after Stop, when set (the CSV file is flushed here).
};

// CLI mode: starts `plugin` (a failure is logged and the run goes on), prints "Press Ctrl+C to
// exit", waits for Ctrl+C, stops `plugin` and prints an empty line.
void InitAsExecutable(shared::TarvinCloudAgentPlugin& plugin, const CliSettings& settings = {});

}  // namespace senlo::plugin
