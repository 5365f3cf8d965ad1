#pragma once

// The plugin's parts, built in one place in the order they depend on each other and owned
// together: the exit timer, the CSV file, the user environment and region tables, the endpoints
// and service clients, the controller and the object the host drives. Each part is handed what it uses; nothing refers
// back to its owner, and members go in reverse order, the controller (whose runs use the rest) first.
//
//   PluginParts parts(platform, options, config);
//   InitAsExecutable(parts.Plugin(), parts.Cli());

#include <atomic>
#include <memory>

#include "agent/common/clients/clients.h"
#include "agent/common/control/exit.h"
#include "agent/shared/plugin.h"
#include "platform/mutex.h"
#include "platform/platform.h"
#include "plugins/senlo/config/config.h"
#include "plugins/senlo/controller/agent.h"
#include "plugins/senlo/controller/monitoring_plugin.h"
#include "plugins/senlo/options/run_options.h"
#include "plugins/senlo/plugin_main.h"
#include "plugins/senlo/telemetry/controller_clients.h"
#include "plugins/senlo/telemetry/csv_writer.h"
#include "sdk/common/files/user_paths.h"
#include "sdk/common/regions/region_resolver.h"

namespace senlo::plugin {

class PluginParts {
 public:
  // `platform` must outlive the parts.
  PluginParts(const platform::Platform& platform, const options::RunOptions& options,
              std::shared_ptr<const config::MonitoringConfig> config);
  PluginParts(const PluginParts&) = delete;
  PluginParts& operator=(const PluginParts&) = delete;

  shared::TarvinCloudAgentPlugin& Plugin() { return plugin_; }
  // CLI mode's settings: standard output, and with -csv the CSV file opened before the start
  // and flushed after the stop.
  CliSettings Cli();

 private:
  // The controller, whose telemetry job uses the parts built before it.
  std::unique_ptr<controller::Agent> NewController();

  const platform::Platform& platform_;
  const options::RunOptions options_;
  const std::shared_ptr<const config::MonitoringConfig> config_;
  control::ExitTimer exit_timer_;
  std::unique_ptr<telemetry::CsvWriter> csv_;  // Set before the controller starts, with -cli -csv.
  // What the configuration providers and region lookups read: the platform's environment.
  common::files::UserEnvironment user_;
  common::regions::RegionResolver regions_;
  clients::Clients endpoints_;
  platform::Mutex clients_lock_;  // Serialises the lazy building of the service clients.
  telemetry::ControllerClients service_clients_;
  std::atomic<bool> client_asked_{false};  // The first run asked for the monitoring client.
  std::atomic<bool> ran_{false};           // The telemetry job has run once.
  std::atomic<bool> released_{false};      // The pages were released after the client was built.
  std::unique_ptr<controller::Agent> agent_;
  controller::MonitoringPlugin plugin_;
};

}  // namespace senlo::plugin
