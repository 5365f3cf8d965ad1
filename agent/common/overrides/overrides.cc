/*
 * Finds and decodes the endpoint overrides file. OverridesLocations builds the candidate paths,
 * and LoadOverrides tries them in order with the key mapping in Decode.
 * GetClientEndpointOverridesConfig runs this once and keeps the result for the process's lifetime.
 * A failed lookup of the working directory or executable path only removes that candidate.
 */
#include "agent/common/overrides/overrides.h"

#include "agent/common/configutil/load_config.h"
#include "agent/common/logger/logger.h"
#include "platform/process.h"

namespace senlo::overrides {
namespace {

// Maps each YAML key to its field; a key absent from the file leaves the field at its current
// value.
void Decode(configutil::Decoder& d, ClientEndpointOverridesConfig& c) {
  d.Field("bmStatsEndpointPrefix", c.bm_stats_endpoint_prefix);
  d.Field("telemetryEndpointPrefix", c.telemetry_endpoint_prefix);
  d.Field("instanceAgentEndpointPrefix", c.instance_agent_endpoint_prefix);
  d.Field("iaasEndpointPrefix", c.iaas_endpoint_prefix);
  d.Field("objectStorageEndpointPrefix", c.object_storage_endpoint_prefix);
  d.Field("objectStorageEndpointSuffix", c.object_storage_endpoint_suffix);
  d.Field("computeEndpointPrefix", c.compute_endpoint_prefix);
  d.Field("authEndpointPrefix", c.auth_endpoint_prefix);
  d.Field("authEndpointSuffix", c.auth_endpoint_suffix);
  d.Field("artifactRepoServiceEndpointPrefix", c.artifact_repo_service_endpoint_prefix);
  d.Field("secretServiceEndpointPrefix", c.secret_service_endpoint_prefix);
  d.Field("metadataIp", c.metadata_ip);
  d.Field("singleStack", c.single_stack);
}

template <class T>
std::optional<T> ValueOrNone(Result<T> result) {
  // Discards the error, so an unknown directory just drops its candidate.
  if (!result) return std::nullopt;
  return std::move(*result);
}

}  // namespace

std::vector<std::string> OverridesLocations(const std::optional<std::filesystem::path>& working_dir,
                                            const std::optional<std::filesystem::path>& executable) {
  // The default path comes first, so it wins over the local copies whenever it loads.
  std::vector<std::string> locations = {std::string(kDefaultOverridesPath)};
  if (working_dir) locations.push_back((*working_dir / kOverridesFileName).string());
  if (executable) locations.push_back((executable->parent_path() / kOverridesFileName).string());
  return locations;
}

void LoadOverrides(const std::vector<std::string>& locations, ClientEndpointOverridesConfig& config) {
  for (const std::string& location : locations) {
    // Stops at the first location that loads; later files are not merged in.
    if (configutil::LoadConfig(location, [&](configutil::Decoder& d) { Decode(d, config); })) return;
  }
  logger::Printf(
      "client-endpoint-overrides.yml file not at locations: %v. That's fine using the usual default endpoints.\n",
      locations);
}

const ClientEndpointOverridesConfig& GetClientEndpointOverridesConfig() {
  // Built by the lambda on first call and never freed, so returned references stay valid; static
  // local initialization makes concurrent first callers wait for a single load.
  static const ClientEndpointOverridesConfig* const config = [] {
    auto* loaded = new ClientEndpointOverridesConfig();
    LoadOverrides(
        OverridesLocations(ValueOrNone(platform::WorkingDirectory()), ValueOrNone(platform::ExecutablePath())),
        *loaded);
    return loaded;
  }();
  return *config;
}

}  // namespace senlo::overrides
