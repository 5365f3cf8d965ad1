#pragma once

// JSON plumbing shared by the region readers. Included only by .cc files of this directory.

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "sdk/common/regions/region_metadata.h"

namespace senlo::common {

// Parses a JSON document; the error names the position of the fault.
[[nodiscard]] Result<nlohmann::json> ParseJson(std::string_view text);

// A record from a JSON object whose values are texts or null.
[[nodiscard]] Result<RegionMetadata> RegionMetadataFromJson(const nlohmann::json& value);

// Records from a JSON list of such objects.
[[nodiscard]] Result<std::vector<RegionMetadata>> RegionMetadataListFromJson(const nlohmann::json& value);

}  // namespace senlo::common
