#pragma once

// The instance and identity documents of the instance metadata service.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace senlo::instancemetadata {

struct PluginsConfig {
  std::string name;           // "name": the plugin's public display name.
  std::string desired_state;  // "desiredState": "ENABLED" or "DISABLED"; other values mean nothing.
};

struct AgentConfig {
  bool monitoring_disabled = false;                          // "monitoringDisabled"
  bool management_disabled = false;                          // "managementDisabled"
  bool all_plugins_disabled = false;                         // "allPluginsDisabled"
  std::optional<std::vector<PluginsConfig>> plugins_config;  // "pluginsConfig"; absent when missing or null.
};

struct RegionInfo {
  std::string realm_key;               // "realmKey": "qe" followed by digits.
  std::string realm_domain_component;  // "realmDomainComponent": second-level domain of the realm.
  std::string region_key;              // "regionKey": short region code.
  std::string region_identifier;       // "regionIdentifier": full region identifier.
};

// Keys the service always sends are decoded like the others; nothing enforces them.
struct InstanceMetadata {
  std::string availability_domain;                                  // "availabilityDomain"
  std::string fault_domain;                                         // "faultDomain"
  std::string compartment_id;                                       // "compartmentId"
  std::string id;                                                   // "id"
  std::string image;                                                // "image"
  std::string region;                                               // "region"
  std::string canonical_region_name;                                // "canonicalRegionName"
  std::string shape;                                                // "shape"
  std::string state;                                                // "state"
  std::string instance_pool_id;                                     // "instancePoolId"
  std::string dedicated_vm_host_id;                                 // "dedicatedVmHostId"
  std::string display_name;                                         // "displayName"
  std::string host_name;                                            // "hostname"
  std::optional<AgentConfig> agent_config;                          // "agentConfig"
  std::optional<RegionInfo> region_info;                            // "regionInfo"
  std::optional<std::map<std::string, std::string>> freeform_tags;  // "freeformTags"
  std::string kiv_ad_name;                                          // "kivAdName"
};

// Every value is a PEM text.
struct IdentityMetadata {
  std::string cert_pem;                    // "cert.pem"
  std::string intermediate_pem;            // "intermediate.pem"
  std::string key_pem;                     // "key.pem"
  std::string customer_ca_bundle_pem;      // "customer-ca-bundle.pem"
  std::string identity_ca_bundle_pem;      // "identity-ca-bundle.pem"
  std::string internal_ca_bundle_pem;      // "internal-ca-bundle.pem"
  std::string transitional_ca_bundle_pem;  // "transitional-ca-bundle.pem"
};

enum class DesiredState : int { kEnable = 0, kDisable = 1, kUnknown = 2 };
// "Enable", "Disable", "Unknown"; "unknown state: N" for any other value.
std::string String(DesiredState state);

// Decodes a JSON document over `into`, as a newer document updates an older one: keys present
// replace values, missing keys keep them, nested objects are decoded over their previous value,
// maps gain keys, and null clears optional sections. A document that is not valid JSON changes
// nothing; a value of the wrong type is skipped, the rest is decoded, and the first such error
// is returned.
[[nodiscard]] Result<void> DecodeOver(std::string_view json, InstanceMetadata& into);
[[nodiscard]] Result<void> DecodeOver(std::string_view json, IdentityMetadata& into);

}  // namespace senlo::instancemetadata
