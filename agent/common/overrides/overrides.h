#pragma once

// The endpoint overrides file, "client-endpoint-overrides.yml": per-installation replacements of
// the service endpoints and of the metadata service address. Loaded once per process.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace senlo::overrides {

// Every field defaults to empty or false; unknown keys are ignored.
struct ClientEndpointOverridesConfig {
  std::string bm_stats_endpoint_prefix;               // "bmStatsEndpointPrefix"
  std::string telemetry_endpoint_prefix;              // "telemetryEndpointPrefix"
  std::string instance_agent_endpoint_prefix;         // "instanceAgentEndpointPrefix"
  std::string iaas_endpoint_prefix;                   // "iaasEndpointPrefix"
  std::string object_storage_endpoint_prefix;         // "objectStorageEndpointPrefix"
  std::string object_storage_endpoint_suffix;         // "objectStorageEndpointSuffix"
  std::string compute_endpoint_prefix;                // "computeEndpointPrefix"
  std::string auth_endpoint_prefix;                   // "authEndpointPrefix"
  std::string auth_endpoint_suffix;                   // "authEndpointSuffix"
  std::string artifact_repo_service_endpoint_prefix;  // "artifactRepoServiceEndpointPrefix"
  std::string secret_service_endpoint_prefix;         // "secretServiceEndpointPrefix"
  std::string metadata_ip;                            // "metadataIp"
  bool single_stack = false;                          // "singleStack"
};

inline constexpr std::string_view kOverridesFileName = "client-endpoint-overrides.yml";
inline constexpr std::string_view kDefaultOverridesPath = "/etc/tarvin-cloud-agent/client-endpoint-overrides.yml";

// The candidates in order: the default path, then the file in the working directory and in the
// executable's directory when those are known.
std::vector<std::string> OverridesLocations(const std::optional<std::filesystem::path>& working_dir,
                                            const std::optional<std::filesystem::path>& executable);

// Decodes the candidates in turn into `config` until one loads. When none does, logs that the
// defaults apply; `config` keeps whatever failed candidates filled in.
void LoadOverrides(const std::vector<std::string>& locations, ClientEndpointOverridesConfig& config);

// The process's overrides, loaded from OverridesLocations on first use. Thread-safe.
const ClientEndpointOverridesConfig& GetClientEndpointOverridesConfig();

}  // namespace senlo::overrides
