/*
 * Reads the developer tool configuration JSON in two independent passes.
 * ParseDeveloperToolServices is lenient: invalid JSON, a non-object root, or values of the wrong
 * type simply leave the matching part of the result at its default. ParseDeveloperToolRegions is
 * strict about the shape of the regions list and reports JSON type errors naming the path that
 * failed.
 */
#include "sdk/common/regions/developer_tool_config.h"

#include <cctype>

#include "platform/ascii.h"
#include "sdk/common/regions/region_json.h"

namespace senlo::common::regions {
namespace {

// A list element printed as text: strings as they are, anything else in its JSON form.
std::string ServiceName(const json::JsonValue& item) {
  // Non-string elements use their JSON text, so the number 12 gives "12" and the string
  // "Object-Storage" gives "objectstorage". Elements that differ only in punctuation or case
  // collapse into one set entry.
  std::string text = item.is_string() ? item.get<std::string>() : item.dump();
  std::string name;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_') name += static_cast<char>(c);
  }
  return platform::ToLower(name);
}

}  // namespace

DeveloperToolServices ParseDeveloperToolServices(std::string_view json) {
  DeveloperToolServices services;
  Result<json::JsonValue> tree = json::ReadJson(json);
  // Unreadable or non-object JSON returns the default result: no provider, no region restriction,
  // no services.
  if (!tree || !tree->is_object()) return services;
  if (auto it = tree->find("provider"); it != tree->end() && it->is_string())
    services.provider = it->get<std::string>();
  if (auto it = tree->find("allowOnlyDeveloperToolConfigurationRegions"); it != tree->end() && it->is_boolean()) {
    services.allow_only_developer_tool_regions = it->get<bool>();
  }
  if (auto it = tree->find("services"); it != tree->end() && it->is_array()) {
    for (const json::JsonValue& item : *it) services.enabled.insert(ServiceName(item));
  }
  return services;
}

Result<std::optional<std::vector<RegionMetadata>>> ParseDeveloperToolRegions(std::string_view json) {
  Result<json::JsonValue> tree = json::ReadJson(json);
  if (!tree) return Fail(std::move(tree.error()));
  if (!tree->is_object()) return Fail(json::JsonTypeError(json::JsonKind(*tree), "DeveloperToolConfiguration"));
  auto it = tree->find("regions");
  // A missing or null regions value is not an error; it gives an empty optional so callers can
  // tell it apart from an empty list.
  if (it == tree->end() || it->is_null()) return std::optional<std::vector<RegionMetadata>>();
  if (!it->is_array()) {
    return Fail(json::JsonTypeError(json::JsonKind(*it), "[]RegionMetadata", "DeveloperToolConfiguration.regions"));
  }
  Result<std::vector<RegionMetadata>> records = RegionMetadataListFromJson(*it);
  if (!records) return Fail(std::move(records.error()));
  return std::optional<std::vector<RegionMetadata>>(std::move(*records));
}

}  // namespace senlo::common::regions
