/*
 * Validates and parses region metadata records. Both parsers first read the text into a JSON tree
 * and return its read error unchanged. Only then do they convert the tree into one record or a
 * list. The schema check is separate and is applied to each record by its callers. It changes the
 * record, lower-casing the values it accepts, so it takes a non-const reference.
 */
#include "sdk/common/regions/region_metadata.h"

#include "platform/ascii.h"
#include "sdk/common/log/sdk_logger.h"
#include "sdk/common/regions/region_json.h"

namespace senlo::common::regions {

bool CheckRegionMetadataSchema(RegionMetadata& record) {
  static constexpr std::string_view kOrder[] = {kRegionIdentifierProperty, kRealmKeyProperty,
                                                kRealmDomainComponentProperty, kRegionKeyProperty};
  for (std::string_view key : kOrder) {
    auto it = record.find(key);
    if (it == record.end()) {
      log::Debugf("Region metadata key %s is missing, the record is ignored.", key);
      return false;
    }
    if (it->second.empty()) {
      log::Debugf("Region metadata key %s is empty, the record is ignored.", key);
      return false;
    }
    it->second = platform::ToLower(it->second);
  }
  return true;
}

Result<RegionMetadata> ParseRegionMetadata(std::string_view json) {
  Result<json::JsonValue> tree = json::ReadJson(json);
  if (!tree) return Fail(std::move(tree.error()));
  return RegionMetadataFromJson(*tree);
}

Result<std::vector<RegionMetadata>> ParseRegionMetadataList(std::string_view json) {
  Result<json::JsonValue> tree = json::ReadJson(json);
  if (!tree) return Fail(std::move(tree.error()));
  return RegionMetadataListFromJson(*tree);
}

}  // namespace senlo::common::regions
