#pragma once

// The records of the plugin's config.yml and the one shared, read-only copy of it.
//
//   Result<std::shared_ptr<const MonitoringConfig>> config = GetConfig(options.agent_config);
//   std::chrono::nanoseconds every = config->GetTelemetryInterval();
//
// Missing keys leave a field at its zero value; keys not named here are ignored.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace senlo::plugin::config {

// One configured metric of sample mode.
struct Metric {
  std::string name;      // "name": catalogue name, such as CpuUtilization.
  std::string unit;      // "unit": decoded, not used.
  double min_range = 0;  // "min_range": decoded, not used.
  double max_range = 0;  // "max_range": decoded, not used.
  double sample = 0;     // "sample": the value sample mode reports.
};

struct PerfMonMetric {
  std::string path;  // "path"
  std::string name;  // "telemetry_metric_name"
  std::string type;  // "type"
};

// Decoded but not used by this program.
struct PerfMon {
  std::vector<PerfMonMetric> metrics;  // "metrics"
};

struct TelemetryConfig {
  bool sample = false;          // "sample": report configured sample values instead of measuring.
  std::vector<Metric> metrics;  // "metrics": the sample-mode metrics.
  PerfMon perfmon;              // "perfmon"
};

// The top level of config.yml.
struct MonitoringConfig {
  std::string log_dir;                        // "logDir": home of monitoring.log and the CSV file.
  std::string telemetry_interval;             // "telemetryInterval": a duration text such as 60s.
  int64_t telemetry_batch_size = 0;           // "telemetryBatchSize": cycles per post.
  int64_t telemetry_batch_count_in_ring = 0;  // "telemetryBatchCountInRing": batches the ring holds.
  TelemetryConfig telemetry;                  // "telemetry"

  // The telemetry interval; 10 seconds when the text is empty or not a duration. Any valid
  // duration, zero or negative too, is returned as is: the scheduler applies its own floor.
  std::chrono::nanoseconds GetTelemetryInterval() const;
  // telemetryBatchSize clamped to [1, 30].
  int64_t GetTelemetryBatchSize() const;
  // telemetryBatchCountInRing clamped to [1, 5].
  int64_t GetTelemetryBatchCountInRing() const;
};

// The default place of config.yml, tried after -agent-config.
inline constexpr std::string_view kDefaultConfigPath = "/etc/tarvin-cloud-agent/plugins/senlo/config.yml";

// The search list: `agent_config` when non-empty, the default path, then config.yml in the
// working directory and in the executable's directory when those are known.
std::vector<std::string> ConfigLocations(std::string_view agent_config,
                                         const std::optional<std::filesystem::path>& working_dir,
                                         const std::optional<std::filesystem::path>& executable);

// Decodes the first location that loads into `config`. Every attempt decodes into the same
// record, which is not reset between attempts, so a file that failed part-way leaves its good
// keys behind. Fails with the last location's error when none loads.
[[nodiscard]] Result<void> LoadFirst(const std::vector<std::string>& locations, MonitoringConfig& config);

// The process's configuration: searches the locations (see ConfigLocations, with the real working
// directory and executable) and loads the first that loads. When none does, logs the list of
// locations and fails with the last location's error.
[[nodiscard]] Result<std::shared_ptr<const MonitoringConfig>> GetConfig(std::string_view agent_config);

}  // namespace senlo::plugin::config
