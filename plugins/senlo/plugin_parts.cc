/*
 * Wires the process together. From the platform, options and configuration it builds the user
 * context, region source, endpoints and service clients, then the controller and the plugin over
 * it. Each telemetry job is wrapped in ReleasingJob, which releases start-up memory. The client
 * accessor records when the monitoring client is first asked for, and ReleasingJob reads that mark
 * with the shared ran and released flags after each run. Cli adds a CSV open and flush around a
 * CLI run when -csv is set.
 */
#include "plugins/senlo/plugin_parts.h"

#include "agent/common/logger/logger.h"
#include "agent/common/overrides/overrides.h"
#include "platform/footprint.h"
#include "platform/process.h"
#include "plugins/senlo/poster/poster.h"
#include "plugins/senlo/telemetry/telemetry_job.h"
#include "sdk/common/regions/metadata_region_info.h"

namespace senlo::plugin {
namespace {

// The telemetry job, which lets go of the pages only start-up used: after its first run (option
// parsing, configuration, the controller) and again after the first run that asked for the
// monitoring client (its construction, TLS set-up). Everything the process does from then on
// repeats, and comes back from the page cache on first use.
class ReleasingJob final : public scheduler::Job {
 public:
  ReleasingJob(std::shared_ptr<scheduler::Job> job, const std::atomic<bool>& client_asked, std::atomic<bool>& ran,
               std::atomic<bool>& released)
      : job_(std::move(job)), client_asked_(client_asked), ran_(ran), released_(released) {}
  void Run() override {
    job_->Run();
    // The flags belong to PluginParts, not to the job, so a job made by a later Start releases
    // nothing again: there are at most two releases per process.
    const bool first = !ran_.exchange(true);
    const bool client_built = client_asked_.load() && !released_.exchange(true);
    // A first run that already asked for the client sets both flags and releases once. If the
    // client is first asked in run 3, run 3 makes the second release.
    if (first || client_built) {
      const size_t advised = platform::ReleaseStartupPages();
      logger::Debugf("released start-up pages from %d bytes of mappings", advised);
    }
  }

 private:
  const std::shared_ptr<scheduler::Job> job_;
  const std::atomic<bool>& client_asked_;
  std::atomic<bool>& ran_;
  std::atomic<bool>& released_;
};

}  // namespace

PluginParts::PluginParts(const platform::Platform& platform, const options::RunOptions& options,
                         std::shared_ptr<const config::MonitoringConfig> config)
    : platform_(platform),
      options_(options),
      config_(std::move(config)),
      exit_timer_(platform.clock, [](int status) { platform::ExitProcess(status); }),
      user_{.env = &platform.env,
            .files = &common::files::ProcessFileCache(),
            .home = common::files::UserHomeDir(platform.env)},
      regions_(user_, common::regions::NewMetadataRegionInfoSource(std::string(common::regions::kDefaultRegionInfoUrl),
                                                                   platform.env)),
      endpoints_({.dev = options.dev,
                  .metadata_config = options.metadata_config,
                  .kiv_config = options.kiv_config,
                  .overrides = overrides::GetClientEndpointOverridesConfig(),
                  .env = &platform.env,
                  .clock = &platform.clock,
                  .random = &platform.random,
                  .regions = &regions_,
                  .user = &user_}),
      service_clients_(endpoints_, clients_lock_, poster::NewMonitoringClientFactory(endpoints_)),
      agent_(NewController()),
      plugin_(*agent_) {}

std::unique_ptr<controller::Agent> PluginParts::NewController() {
  const telemetry::ServiceClients job_clients{
      .get_metadata = [this] { return service_clients_.GetMetadata(); },
      .get_monitoring_client =
          [this] {
            // Set before the call, whether or not the client is built, so the release follows the
            // run that first tried.
            client_asked_.store(true);
            return service_clients_.GetMonitoringClient();
          },
  };
  controller::JobFactory telemetry = telemetry::TelemetryJobFactory(
      {.clients = job_clients, .csv = &csv_, .clock = &platform_.clock, .env = &platform_.env});
  return controller::NewAgent(config_, {.options = options_,
                                        .new_job =
                                            [this, telemetry = std::move(telemetry)](controller::Agent& agent) {
                                              // Each controller start wraps a new telemetry job in
                                              // a ReleasingJob that shares the process-wide flags.
                                              return std::make_shared<ReleasingJob>(telemetry(agent), client_asked_,
                                                                                    ran_, released_);
                                            },
                                        .clock = &platform_.clock,
                                        .random = &platform_.random,
                                        .exit_timer = &exit_timer_});
}

CliSettings PluginParts::Cli() {
  CliSettings cli{.out = &platform_.out};
  if (options_.csv) {
    // InitAsExecutable runs before_start ahead of Start, so the writer exists before the first
    // telemetry run.
    cli.before_start = [this] { csv_ = telemetry::OpenCsvWriter(config_->log_dir, platform::ExitProcess); };
    cli.after_stop = [this] {
      // Flushed after Stop; a writer that never opened is skipped.
      if (csv_) (void)csv_->Flush();
    };
  }
  return cli;
}

}  // namespace senlo::plugin
