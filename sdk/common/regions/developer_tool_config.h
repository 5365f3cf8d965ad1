#pragma once

// The developer tool configuration file: a JSON object that restricts the library to the services
// and regions of another cloud provider's deployment.
//
//   {"provider": "Harbor", "allowOnlyDeveloperToolConfigurationRegions": true,
//    "services": ["monitoring"], "regions": [{...region metadata...}]}

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "sdk/common/regions/region_metadata.h"

namespace senlo::common::regions {

inline constexpr std::string_view kDeveloperToolConfigFileEnv = "KIV_DEVELOPER_TOOL_CONFIGURATION_FILE_PATH";
inline constexpr std::string_view kDeveloperToolConfigFileName = "developer-tool-configuration.json";

// What the services switch takes from the file. Never fails: unusable parts are left empty.
struct DeveloperToolServices {
  std::string provider;                            // Empty when the "provider" value is missing or not text.
  bool allow_only_developer_tool_regions = false;  // Only when the value is the boolean true.
  // Each "services" element as text, lower-cased, keeping only letters, digits and underscores.
  std::set<std::string, std::less<>> enabled;
};

DeveloperToolServices ParseDeveloperToolServices(std::string_view json);

// The "regions" records of the file; nullopt when the file has no "regions". Fails when the file
// is not a JSON object or its "regions" is not a list of region metadata objects.
[[nodiscard]] Result<std::optional<std::vector<RegionMetadata>>> ParseDeveloperToolRegions(std::string_view json);

}  // namespace senlo::common::regions
