/*
 * Loads the monitoring configuration from the first candidate file that loads successfully.
 * ConfigLocations orders the candidates. LoadFirst tries each one with configutil and decodes it
 * through the Decode functions, which map the file's keys onto MonitoringConfig and its nested
 * telemetry, metric and perfmon records. GetConfig gathers the working directory and executable
 * path, runs the search and returns the result as a shared, immutable config. The Get accessors
 * apply configutil's defaults to the raw fields.
 */
#include "plugins/senlo/config/config.h"

#include "agent/common/configutil/load_config.h"
#include "agent/common/configutil/values.h"
#include "agent/common/logger/logger.h"
#include "platform/process.h"

namespace senlo::plugin::config {
namespace {

using configutil::Decoder;

void DecodeMetric(Decoder& d, Metric& metric) {
  d.Field("name", metric.name);
  d.Field("unit", metric.unit);
  d.Field("min_range", metric.min_range);
  d.Field("max_range", metric.max_range);
  d.Field("sample", metric.sample);
}

void DecodePerfMonMetric(Decoder& d, PerfMonMetric& metric) {
  d.Field("path", metric.path);
  // The file key "telemetry_metric_name" fills the field `name`.
  d.Field("telemetry_metric_name", metric.name);
  d.Field("type", metric.type);
}

void DecodeTelemetry(Decoder& d, TelemetryConfig& telemetry) {
  d.Field("sample", telemetry.sample);
  d.List("metrics", telemetry.metrics, DecodeMetric);
  // The perfmon metrics sit one level down, under "perfmon" and then "metrics".
  d.Record("perfmon", [&](Decoder& p) { p.List("metrics", telemetry.perfmon.metrics, DecodePerfMonMetric); });
}

void DecodeMonitoringConfig(Decoder& d, MonitoringConfig& config) {
  d.Field("logDir", config.log_dir);
  d.Field("telemetryInterval", config.telemetry_interval);
  d.Field("telemetryBatchSize", config.telemetry_batch_size);
  d.Field("telemetryBatchCountInRing", config.telemetry_batch_count_in_ring);
  d.Record("telemetry", [&](Decoder& t) { DecodeTelemetry(t, config.telemetry); });
}

}  // namespace

std::chrono::nanoseconds MonitoringConfig::GetTelemetryInterval() const {
  return configutil::GetIntervalOrDefault("TelemetryInterval", telemetry_interval, 10);
}

int64_t MonitoringConfig::GetTelemetryBatchSize() const {
  return configutil::GetIntOrDefault("telemetryBatchSize", telemetry_batch_size, 1, 30);
}

int64_t MonitoringConfig::GetTelemetryBatchCountInRing() const {
  return configutil::GetIntOrDefault("telemetryBatchCountInRing", telemetry_batch_count_in_ring, 1, 5);
}

std::vector<std::string> ConfigLocations(std::string_view agent_config,
                                         const std::optional<std::filesystem::path>& working_dir,
                                         const std::optional<std::filesystem::path>& executable) {
  std::vector<std::string> locations;
  // An empty agent config path adds no candidate. Example: agent path "", working directory /opt
  // and executable /usr/bin/agent give kDefaultConfigPath, /opt/config.yml, /usr/bin/config.yml.
  // Duplicate locations are kept.
  if (!agent_config.empty()) locations.emplace_back(agent_config);
  locations.emplace_back(kDefaultConfigPath);
  if (working_dir) locations.push_back((*working_dir / "config.yml").string());
  if (executable) locations.push_back((executable->parent_path() / "config.yml").string());
  return locations;
}

Result<void> LoadFirst(const std::vector<std::string>& locations, MonitoringConfig& config) {
  // With no locations this error is returned; otherwise it is replaced by the error of each failed
  // location, ending with the last one tried.
  Error last("no config locations");
  for (const std::string& location : locations) {
    Result<void> loaded = configutil::LoadConfig(location, [&](Decoder& d) { DecodeMonitoringConfig(d, config); });
    // The first location that loads wins; later ones are never read.
    if (loaded) return {};
    last = std::move(loaded.error());
  }
  return Fail(std::move(last));
}

Result<std::shared_ptr<const MonitoringConfig>> GetConfig(std::string_view agent_config) {
  std::optional<std::filesystem::path> working_dir;
  // If the working directory or executable path cannot be found, only that candidate is dropped.
  if (Result<std::filesystem::path> cwd = platform::WorkingDirectory()) working_dir = *cwd;
  std::optional<std::filesystem::path> executable;
  if (Result<std::filesystem::path> exe = platform::ExecutablePath()) executable = *exe;
  const std::vector<std::string> locations = ConfigLocations(agent_config, working_dir, executable);

  auto config = std::make_shared<MonitoringConfig>();
  if (Result<void> loaded = LoadFirst(locations, *config); !loaded) {
    logger::Printf("failed to read any config file from provided config locations: %v\n", locations);
    return Fail(std::move(loaded.error()));
  }
  // The config becomes a const pointer only after loading, so holders cannot change it.
  return std::shared_ptr<const MonitoringConfig>(std::move(config));
}

}  // namespace senlo::plugin::config
