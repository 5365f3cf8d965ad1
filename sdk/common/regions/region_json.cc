/*
 * Turns parsed JSON into RegionMetadata records, one record per JSON object, with each key mapped
 * to a string.
 */
#include "sdk/common/regions/region_json.h"

namespace senlo::common::regions {

Result<RegionMetadata> RegionMetadataFromJson(const json::JsonValue& value) {
  if (!value.is_object()) return Fail(json::JsonTypeError(json::JsonKind(value), "RegionMetadata"));
  RegionMetadata record;
  for (const auto& [key, item] : value.items()) {
    // A null value becomes an empty string, so the key is still present in the record; a number,
    // boolean, list or object fails the whole record.
    if (item.is_null()) {
      record[key] = "";
    } else if (item.is_string()) {
      record[key] = item.get<std::string>();
    } else {
      return Fail(json::JsonTypeError(json::JsonKind(item), "string"));
    }
  }
  return record;
}

Result<std::vector<RegionMetadata>> RegionMetadataListFromJson(const json::JsonValue& value) {
  if (!value.is_array()) return Fail(json::JsonTypeError(json::JsonKind(value), "[]RegionMetadata"));
  std::vector<RegionMetadata> records;
  records.reserve(value.size());
  for (const json::JsonValue& item : value) {
    Result<RegionMetadata> record = RegionMetadataFromJson(item);
    // The first bad element fails the whole list, and no partial list is returned.
    if (!record) return Fail(std::move(record.error()));
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace senlo::common::regions
