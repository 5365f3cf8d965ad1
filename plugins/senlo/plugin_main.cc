#include "plugins/senlo/plugin_main.h"

#include <atomic>
#include <filesystem>
#include <vector>

#include "agent/common/clients/clients.h"
#include "agent/common/control/interrupt.h"
#include "agent/common/control/socket.h"
#include "agent/common/logger/logger.h"
#include "agent/common/logger/setup.h"
#include "agent/common/overrides/overrides.h"
#include "agent/shared/grpc_plugin.h"
#include "agent/shared/handshake.h"
#include "platform/footprint.h"
#include "platform/pluginserve/interrupts.h"
#include "platform/pluginserve/serve.h"
#include "platform/process.h"
#include "platform/writer.h"
#include "plugins/senlo/controller/agent.h"
#include "plugins/senlo/controller/monitoring_plugin.h"
#include "plugins/senlo/poster/poster.h"
#include "plugins/senlo/telemetry/controller_clients.h"
#include "plugins/senlo/telemetry/csv_writer.h"
#include "plugins/senlo/telemetry/telemetry_job.h"

namespace senlo::plugin {
namespace {

// The telemetry job, which once the first run that asked for the monitoring client is over lets
// go of the pages only start-up used: everything the process does from then on repeats.
class ReleasingJob final : public scheduler::Job {
 public:
  ReleasingJob(std::shared_ptr<scheduler::Job> job, std::atomic<bool>& client_asked, std::atomic<bool>& released)
      : job_(std::move(job)), client_asked_(client_asked), released_(released) {}
  void Run() override {
    job_->Run();
    if (client_asked_.load() && !released_.exchange(true)) {
      const size_t advised = platform::ReleaseStartupPages();
      logger::Debugf("released start-up pages from %d bytes of mappings", advised);
    }
  }

 private:
  const std::shared_ptr<scheduler::Job> job_;
  std::atomic<bool>& client_asked_;
  std::atomic<bool>& released_;
};

// Plugin mode: serves `impl` to the host until the host ends it.
void InitAsPlugin(shared::TarvinCloudAgentPlugin& impl) {
  // Before the first line on standard error, which may be a pipe whose host is already gone.
  pluginserve::IgnoreBrokenPipes();
  control::SetSocketTempDir();
  std::shared_ptr<logging::StructuredLogger> plugin_logger = logger::GetPluginLogger(kPluginName);
  pluginserve::Serve(
      {.handshake = shared::Handshake(),
       .plugins = {{std::string(shared::kPluginSetKey), std::make_shared<shared::TarvinCloudAgentGRPCPlugin>(&impl)}},
       .grpc_server = pluginserve::DefaultGRPCServer,
       .logger = plugin_logger.get()});
}

}  // namespace

std::string LogFilePath(const RunOptions& options, const MonitoringConfig& config) {
  if (!options.log_file.empty()) return options.log_file;
  if (config.log_dir.empty()) return "";
  return (std::filesystem::path(config.log_dir) / "monitoring.log").lexically_normal().string();
}

void InitLogger(const RunOptions& options, const MonitoringConfig& config) {
  const std::string path = LogFilePath(options, config);
  if (!path.empty()) logger::SetupLogger(path);
}

void InitAsExecutable(shared::TarvinCloudAgentPlugin& plugin, const CliSettings& settings) {
  platform::Writer& out = settings.out ? *settings.out : platform::StdoutWriter();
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

int PluginMain(int argc, char** argv) {
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  std::expected<RunOptions, int> options = ParseFlags(argc > 0 ? argv[0] : "senlo", args, platform::StderrWriter());
  if (!options) return options.error();
  logger::SetDebugEnabled(options->debug);

  std::shared_ptr<const MonitoringConfig> config = GetConfig(options->agent_config);
  if (Result<void> csv_ok = CheckCsvOption(options->cli, options->csv, config->log_dir); !csv_ok) {
    (void)platform::StderrWriter().Write("senlo: " + csv_ok.error().Message() + "\n");
    return 2;
  }
  InitLogger(*options, *config);

  // The CSV writer, the controller and its clients are never destroyed: the process ends right
  // after this returns, and a telemetry run still in progress is abandoned rather than waited for.
  auto* const csv = new std::unique_ptr<CsvWriter>();
  auto* const service_clients = new std::unique_ptr<ControllerClients>();  // Set before any job runs.
  auto* const client_asked = new std::atomic<bool>(false);
  auto* const released = new std::atomic<bool>(false);
  const ServiceClients job_clients{
      .get_metadata = [service_clients] { return (*service_clients)->GetMetadata(); },
      .get_monitoring_client =
          [service_clients, client_asked] {
            client_asked->store(true);
            return (*service_clients)->GetMonitoringClient();
          },
  };
  JobFactory new_job = [telemetry = TelemetryJobFactory({.clients = job_clients, .csv = csv}), client_asked,
                        released](Agent& agent) -> std::shared_ptr<scheduler::Job> {
    return std::make_shared<ReleasingJob>(telemetry(agent), *client_asked, *released);
  };
  Agent* const agent = NewAgent(config, {.options = *options, .new_job = std::move(new_job)}).release();
  auto* const endpoints = new clients::Clients({.dev = options->dev,
                                                .metadata_config = options->metadata_config,
                                                .kiv_config = options->kiv_config,
                                                .overrides = overrides::GetClientEndpointOverridesConfig()});
  *service_clients =
      std::make_unique<ControllerClients>(*endpoints, agent->ClientsMutex(), NewMonitoringClientFactory(*endpoints));
  MonitoringPlugin plugin(*agent);
  if (options->cli) {
    CliSettings cli;
    if (options->csv) {
      cli.before_start = [&] { *csv = OpenCsvWriter(config->log_dir, platform::ExitProcess); };
      cli.after_stop = [&] {
        if (*csv) (void)(*csv)->Flush();
      };
    }
    InitAsExecutable(plugin, cli);
  } else {
    InitAsPlugin(plugin);
  }
  return 0;
}

}  // namespace senlo::plugin
