#include "sdk/common/regions/region_json.h"

#include "platform/gofmt/sprintf.h"

namespace senlo::common {

Result<nlohmann::json> ParseJson(std::string_view text) {
  // The library reports syntax errors only by exception; its message names the position.
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {  // A syntax error, or a number too large for a double.
    return Fail(e.what());
  }
}

Result<RegionMetadata> RegionMetadataFromJson(const nlohmann::json& value) {
  if (!value.is_object()) return Fail(gofmt::Sprintf("cannot read %s as a region metadata object", value.type_name()));
  RegionMetadata record;
  for (const auto& [key, item] : value.items()) {
    if (item.is_null()) {
      record[key] = "";
    } else if (item.is_string()) {
      record[key] = item.get<std::string>();
    } else {
      return Fail(gofmt::Sprintf("cannot read %s as text for region metadata key %q", item.type_name(), key));
    }
  }
  return record;
}

Result<std::vector<RegionMetadata>> RegionMetadataListFromJson(const nlohmann::json& value) {
  if (!value.is_array()) return Fail(gofmt::Sprintf("cannot read %s as a list of region metadata", value.type_name()));
  std::vector<RegionMetadata> records;
  records.reserve(value.size());
  for (const nlohmann::json& item : value) {
    Result<RegionMetadata> record = RegionMetadataFromJson(item);
    if (!record) return Fail(std::move(record.error()));
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace senlo::common
