#pragma once

// JSON plumbing shared by the region readers. Included only by .cc files of this directory.

#include <vector>

#include "platform/error.h"
#include "sdk/common/json/json_reader.h"
#include "sdk/common/regions/region_metadata.h"

namespace senlo::common::regions {

// A record from a JSON object whose values are texts or null (null reads as "").
[[nodiscard]] Result<RegionMetadata> RegionMetadataFromJson(const json::JsonValue& value);

// Records from a JSON list of such objects.
[[nodiscard]] Result<std::vector<RegionMetadata>> RegionMetadataListFromJson(const json::JsonValue& value);

}  // namespace senlo::common::regions
