#include "plugins/senlo/plugin_main.h"

#include <filesystem>
#include <vector>

#include "agent/common/control/interrupt.h"
#include "agent/common/control/socket.h"
#include "agent/common/logger/logger.h"
#include "agent/common/logger/setup.h"
#include "agent/shared/grpc_plugin.h"
#include "agent/shared/handshake.h"
#include "platform/pluginserve/interrupts.h"
#include "platform/pluginserve/serve.h"
#include "platform/process.h"
#include "plugins/senlo/plugin_parts.h"

namespace senlo::plugin {
namespace {

// Plugin mode: serves `impl` to the host until the host ends it. The exit status: 1 when the
// host's cookie is missing, else 0.
int InitAsPlugin(shared::TarvinCloudAgentPlugin& impl, const platform::Platform& platform) {
  // Before the first line on standard error, which may be a pipe whose host is already gone.
  pluginserve::IgnoreBrokenPipes();
  control::SetSocketTempDir(platform.env, control::kSnapMarker);
  std::shared_ptr<logging::StructuredLogger> plugin_logger = logger::GetPluginLogger(controller::kPluginName);
  const Result<void> served = pluginserve::Serve(
      {.handshake = shared::Handshake(),
       .plugins = {{std::string(shared::kPluginSetKey), std::make_shared<shared::TarvinCloudAgentGRPCPlugin>(&impl)}},
       .grpc_server = pluginserve::DefaultGRPCServer,
       .logger = plugin_logger.get()},
      platform);
  return served ? 0 : 1;
}

}  // namespace

std::string LogFilePath(const options::RunOptions& options, const config::MonitoringConfig& config) {
  if (!options.log_file.empty()) return options.log_file;
  if (config.log_dir.empty()) return "";
  return (std::filesystem::path(config.log_dir) / "monitoring.log").lexically_normal().string();
}

void InitLogger(const options::RunOptions& options, const config::MonitoringConfig& config,
                const platform::Platform& platform) {
  const std::string path = LogFilePath(options, config);
  if (!path.empty()) logger::SetupLogger(path, platform.env, platform.clock);
}

void InitAsExecutable(shared::TarvinCloudAgentPlugin& plugin, const CliSettings& settings) {
  platform::Writer& out = *settings.out;
  logger::Println("starting senlo plugin in cli mode");
  if (settings.before_start) settings.before_start();
  if (Result<bool> started = plugin.Start(); !started) {
    logger::Printf("failed to start senlo plugin %v", started.error());
  }
  // Subscribed before the prompt, so a Ctrl+C right after it stops the run cleanly.
  control::SubscribeInterrupt();
  (void)out.Write("Press Ctrl+C to exit\n");
  if (settings.wait) {
    settings.wait();
  } else {
    control::WaitForCtrlC(std::chrono::nanoseconds::zero());
  }
  (void)plugin.Stop();
  if (settings.after_stop) settings.after_stop();
  (void)out.Write("\n");
}

int PluginMain(int argc, char** argv, const platform::Platform& platform) {
  // The plain logger and the client library's defaults take their clock, environment and
  // writers from here when first used.
  platform::Platform::InstallForProcess(platform);
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  std::expected<options::RunOptions, int> options =
      options::ParseFlags(argc > 0 ? argv[0] : "senlo", args, platform.err);
  if (!options) return options.error();
  logger::SetDebugEnabled(options->debug);

  Result<std::shared_ptr<const config::MonitoringConfig>> config = config::GetConfig(options->agent_config);
  if (!config) {
    (void)platform.err.Write(config.error().Message() + "\n");
    return 2;
  }
  if (Result<void> csv_ok = telemetry::CheckCsvOption(options->cli, options->csv, (*config)->log_dir); !csv_ok) {
    (void)platform.err.Write("senlo: " + csv_ok.error().Message() + "\n");
    return 2;
  }
  InitLogger(*options, **config, platform);

  PluginParts parts(platform, *options, std::move(*config));
  int status = 0;
  if (options->cli) {
    InitAsExecutable(parts.Plugin(), parts.Cli());
  } else {
    status = InitAsPlugin(parts.Plugin(), platform);
  }
  // With the parts still in place: a telemetry run in progress is abandoned, not waited for.
  platform::ExitProcess(status);
}

}  // namespace senlo::plugin
