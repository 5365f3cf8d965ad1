#pragma once

// Region metadata: the JSON record that describes a region the built-in tables do not know.
//
//   {"realmKey": "qe40", "realmDomainComponent": "kivnew.example",
//    "regionKey": "nwx", "regionIdentifier": "xq-newtown-1"}
//
// A record may lack keys; CheckRegionMetadataSchema decides whether it is usable.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace senlo::common::regions {

inline constexpr std::string_view kRealmKeyProperty = "realmKey";
inline constexpr std::string_view kRealmDomainComponentProperty = "realmDomainComponent";
inline constexpr std::string_view kRegionKeyProperty = "regionKey";
inline constexpr std::string_view kRegionIdentifierProperty = "regionIdentifier";

// Key to text value, as read; a JSON null reads as the empty text.
using RegionMetadata = std::map<std::string, std::string, std::less<>>;

// Accepts a record only when its four keys are present and non-empty. Keys are checked in the
// order region identifier, realm key, realm domain, region key; each value checked is lower-cased
// in place, and the first missing or empty key is logged at debug level and ends the check.
bool CheckRegionMetadataSchema(RegionMetadata& record);

// One record from a JSON object whose values are texts (or null).
[[nodiscard]] Result<RegionMetadata> ParseRegionMetadata(std::string_view json);

// A JSON list of such records.
[[nodiscard]] Result<std::vector<RegionMetadata>> ParseRegionMetadataList(std::string_view json);

}  // namespace senlo::common::regions
