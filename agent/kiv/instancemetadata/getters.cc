// The Client's convenience getters, and the plugins' public names.

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "agent/common/logger/logger.h"
#include "agent/kiv/instancemetadata/client.h"

namespace senlo::instancemetadata {
namespace {

// Short name to the public name in the tenant's agent configuration. Only "senlo" is looked up
// by this plugin; the other rows belong to the host agent's other plugins.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kPluginPublicNames = {{
    {"senlo", "Halmet"},
    {"runcmd", "Compute Instance Run Command"},
    {"osmh", "OS Management Hub Agent"},
    {"unifiedmonitoring", "Custom Logs Monitoring"},
    {"bastions", "Bastion"},
    {"vulnerabilityscanning", "Vulnerability Scanning"},
}};

// The state one switch of the agent configuration gives, unknown without a document or section.
DesiredState FromDisabled(const Result<InstanceMetadata>& document, bool AgentConfig::*disabled) {
  // A failed fetch and an absent agentConfig section both give kUnknown, so callers can tell "not
  // said" apart from "enabled".
  if (!document) return DesiredState::kUnknown;
  const std::optional<AgentConfig>& config = document->agent_config;
  if (!config) return DesiredState::kUnknown;
  // `disabled` selects which switch to read through a pointer to member. True maps to kDisable;
  // false, which is also the default when the key was missing, maps to kEnable.
  return (*config).*disabled ? DesiredState::kDisable : DesiredState::kEnable;
}

}  // namespace

std::string_view PluginPublicName(std::string_view short_name) {
  for (const auto& [name, public_name] : kPluginPublicNames) {
    if (name == short_name) return public_name;
  }
  // An unknown short name gives an empty view, which then only equals plugin entries whose name is
  // empty.
  return {};
}

std::string Client::GetRegion() {
  Result<InstanceMetadata> document = Get();
  if (!document) return {};
  const std::optional<RegionInfo>& region = document->region_info;
  // Empty when the fetch failed or the document had no regionInfo section; the error itself is not
  // passed on.
  return region ? region->region_identifier : std::string();
}

std::string Client::GetRealmKey() {
  Result<InstanceMetadata> document = Get();
  if (!document) return {};
  const std::optional<RegionInfo>& region = document->region_info;
  return region ? region->realm_key : std::string();
}

std::string Client::GetShape() {
  Result<InstanceMetadata> document = Get();
  return document ? document->shape : std::string();
}

std::string Client::GetId() {
  Result<InstanceMetadata> document = Get();
  return document ? document->id : std::string();
}

std::string Client::GetCompartmentId() {
  Result<InstanceMetadata> document = Get();
  return document ? document->compartment_id : std::string();
}

std::string Client::GetAvailabilityDomain() {
  Result<InstanceMetadata> document = Get();
  return document ? document->availability_domain : std::string();
}

// Each getter calls Get() and decodes nothing itself; the three switch getters differ only in the
// member pointer they pass.
DesiredState Client::GetMonitoringState() { return FromDisabled(Get(), &AgentConfig::monitoring_disabled); }

DesiredState Client::GetManagementState() { return FromDisabled(Get(), &AgentConfig::management_disabled); }

DesiredState Client::AreAllPluginsDisabled() { return FromDisabled(Get(), &AgentConfig::all_plugins_disabled); }

DesiredState Client::GetPluginState(std::string_view short_name) {
  const std::string_view public_name = PluginPublicName(short_name);
  logger::Printf("publicName %s for plugin %s", public_name, short_name);
  Result<InstanceMetadata> document = Get();
  if (!document) return DesiredState::kUnknown;
  const std::optional<AgentConfig>& config = document->agent_config;
  if (!config) return DesiredState::kUnknown;
  const std::optional<std::vector<PluginsConfig>>& plugins = config->plugins_config;
  if (!plugins) return DesiredState::kUnknown;
  for (const PluginsConfig& plugin : *plugins) {
    // Entries are matched by public name, not short name, e.g. "senlo" looks for "Halmet".
    if (plugin.name != public_name) continue;
    // The first matching entry with a recognised state decides. A matching entry with any other
    // desiredState is passed over, and the search goes on.
    if (plugin.desired_state == "ENABLED") return DesiredState::kEnable;
    if (plugin.desired_state == "DISABLED") return DesiredState::kDisable;
  }
  return DesiredState::kUnknown;
}

Result<std::string> IdentityClient::GetULMSCertificates() {
  Result<IdentityMetadata> identity = Get();
  // Unlike the Client getters, a failed identity fetch is passed on as the error.
  if (!identity) return Fail(std::move(identity.error()));
  const std::string* bundles[] = {&identity->customer_ca_bundle_pem, &identity->identity_ca_bundle_pem,
                                  &identity->internal_ca_bundle_pem, &identity->transitional_ca_bundle_pem};
  std::string joined;
  for (const std::string* bundle : bundles) {
    // If any of the four bundles is empty, the whole result is an empty string, reported as
    // success.
    if (bundle->empty()) return std::string();
    // Bundles are joined by one newline, so "A" and "B" give "A\nB".
    if (!joined.empty()) joined += '\n';
    joined += *bundle;
  }
  // Leading and trailing whitespace of the joined text is trimmed; text that is all whitespace
  // gives an empty string.
  const size_t first = joined.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return std::string();
  const size_t last = joined.find_last_not_of(" \t\r\n\v\f");
  return joined.substr(first, last - first + 1);
}

}  // namespace senlo::instancemetadata
