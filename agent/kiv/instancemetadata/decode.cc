// Decoding of the metadata documents over earlier values (see DecodeOver in records.h).

#include <span>

#include "agent/kiv/instancemetadata/records.h"
#include "platform/ascii.h"
#include "platform/gofmt/sprintf.h"
#include "sdk/common/json/json_reader.h"

namespace senlo::instancemetadata {
namespace {

using common::json::JsonValue;
using Json = JsonValue;

// Collects the first type mismatch; decoding goes on past it.
class Decoder {
 public:
  // `field` is "Record.key", or empty for the document itself.
  void Mismatch(const Json& value, std::string_view type, std::string_view field) {
    // Only the first mismatch is kept; later ones are dropped, so the caller sees the earliest
    // problem in document order while decoding goes on.
    if (!first_error_) first_error_ = common::json::JsonTypeError(common::json::JsonKind(value), type, field);
  }
  // Turns the collected state into the result: failure with the first mismatch, or success when
  // every value had the expected type.
  Result<void> Outcome() const {
    if (first_error_) return Fail(*first_error_);
    return {};
  }

  // Null leaves the earlier text as it was instead of clearing it, so a null key behaves like a
  // missing one.
  void Text(const Json& value, std::string_view field, std::string& out) {
    if (value.is_null()) return;
    // On a wrong type `out` keeps its earlier value; the mismatch is recorded and the sibling keys
    // are still decoded.
    if (!value.is_string()) return Mismatch(value, "string", field);
    out = value.get_ref<const std::string&>();
  }
  // Same rules as Text, for booleans: null keeps the previous value, and any non-boolean is a
  // mismatch.
  void Flag(const Json& value, std::string_view field, bool& out) {
    if (value.is_null()) return;
    if (!value.is_boolean()) return Mismatch(value, "bool", field);
    out = value.get<bool>();
  }

 private:
  std::optional<Error> first_error_;
};

// One JSON key of a record and how to decode it over the record's field.
template <class Record>
struct Field {
  std::string_view key;
  // A plain function pointer, so the capture-less lambdas from the macros and named functions such
  // as DecodeTags can sit in one table.
  void (*decode)(Decoder&, const Json&, Record&);
};

// Walks an object's keys; each finds its field by exact name, else ignoring letter case. `type`
// and `field` (the key that led here, "Record.key", or empty) word a mismatch.
template <class Record>
void DecodeObject(Decoder& decoder, const Json& object, std::string_view type, std::string_view field,
                  std::span<const Field<Record>> fields, Record& into) {
  // A null object decodes nothing and reports nothing, leaving `into` as it was.
  if (object.is_null()) return;
  if (!object.is_object()) return decoder.Mismatch(object, type, field);
  for (const auto& [key, value] : object.items()) {
    const Field<Record>* match = nullptr;
    // An exact match stops the search at once; a case-insensitive match is only remembered if none
    // came before it. So "RegionKey" picks "regionKey" unless some field is named exactly
    // "RegionKey".
    for (const Field<Record>& field : fields) {
      if (field.key == key) {
        match = &field;
        break;
      }
      if (match == nullptr && platform::EqualFold(field.key, key)) match = &field;
    }
    // Keys that match no field are ignored without an error.
    if (match != nullptr) match->decode(decoder, value, into);
  }
}

// The field string is built by joining literals at compile time, e.g. SENLO_TEXT(RegionInfo,
// "regionKey", region_key) reports mismatches as "RegionInfo.regionKey".
#define SENLO_TEXT(Record, key, member)                                                   \
  Field<Record> {                                                                         \
    key, [](Decoder& d, const Json& v, auto& r) { d.Text(v, #Record "." key, r.member); } \
  }
#define SENLO_FLAG(Record, key, member)                                                   \
  Field<Record> {                                                                         \
    key, [](Decoder& d, const Json& v, auto& r) { d.Flag(v, #Record "." key, r.member); } \
  }

const Field<PluginsConfig> kPluginsConfigFields[] = {
    SENLO_TEXT(PluginsConfig, "name", name),
    SENLO_TEXT(PluginsConfig, "desiredState", desired_state),
};

void DecodePluginsConfigs(Decoder& d, const Json& value, AgentConfig& agent) {
  // Unlike the scalar fields, a null list clears the optional rather than keeping the old value.
  if (value.is_null()) {
    agent.plugins_config.reset();
    return;
  }
  if (!value.is_array()) return d.Mismatch(value, "[]PluginsConfig", "AgentConfig.pluginsConfig");
  // Elements decode over the previous element at the same index; the list takes the new length.
  std::vector<PluginsConfig>& list = agent.plugins_config ? *agent.plugins_config : agent.plugins_config.emplace();
  // Resizing keeps the first elements so they can be decoded over. It drops the surplus when the
  // new array is shorter and appends default elements when it is longer; e.g. 3 old entries and a
  // 2-element array leave 2.
  list.resize(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    // A null element leaves the entry at that index unchanged; a non-object element records a
    // mismatch and also leaves it unchanged.
    DecodeObject<PluginsConfig>(d, value[i], "PluginsConfig", "AgentConfig.pluginsConfig", kPluginsConfigFields,
                                list[i]);
  }
}

const Field<AgentConfig> kAgentConfigFields[] = {
    SENLO_FLAG(AgentConfig, "monitoringDisabled", monitoring_disabled),
    SENLO_FLAG(AgentConfig, "managementDisabled", management_disabled),
    SENLO_FLAG(AgentConfig, "allPluginsDisabled", all_plugins_disabled),
    {"pluginsConfig", DecodePluginsConfigs},
};

const Field<RegionInfo> kRegionInfoFields[] = {
    SENLO_TEXT(RegionInfo, "realmKey", realm_key),
    SENLO_TEXT(RegionInfo, "realmDomainComponent", realm_domain_component),
    SENLO_TEXT(RegionInfo, "regionKey", region_key),
    SENLO_TEXT(RegionInfo, "regionIdentifier", region_identifier),
};

// An optional section: null clears it, an object decodes over what is there.
template <class Section>
void DecodeSection(Decoder& d, const Json& value, std::string_view type, std::string_view field,
                   std::span<const Field<Section>> fields, std::optional<Section>& section) {
  if (value.is_null()) {
    section.reset();
    return;
  }
  if (!value.is_object()) return d.Mismatch(value, type, field);
  // emplace builds a default section only when none exists, so an object never clears values that
  // are absent from it.
  DecodeObject<Section>(d, value, type, field, fields, section ? *section : section.emplace());
}

void DecodeTags(Decoder& d, const Json& value, InstanceMetadata& r) {
  if (value.is_null()) {
    r.freeform_tags.reset();
    return;
  }
  if (!value.is_object()) return d.Mismatch(value, "map[string]string", "InstanceMetadata.freeformTags");
  auto& tags = r.freeform_tags ? *r.freeform_tags : r.freeform_tags.emplace();
  for (const auto& [key, tag] : value.items()) {
    // Non-string tags are reported and skipped before Text is called, so they never create a map
    // entry.
    if (!tag.is_string() && !tag.is_null()) {
      d.Mismatch(tag, "string", "InstanceMetadata.freeformTags");
      continue;
    }
    // operator[] inserts the key before Text runs, so a null tag adds an empty value for a new key
    // and keeps the old value for an existing one.
    d.Text(tag, "InstanceMetadata.freeformTags", tags[key]);
  }
}

const Field<InstanceMetadata> kInstanceFields[] = {
    SENLO_TEXT(InstanceMetadata, "availabilityDomain", availability_domain),
    SENLO_TEXT(InstanceMetadata, "faultDomain", fault_domain),
    SENLO_TEXT(InstanceMetadata, "compartmentId", compartment_id),
    SENLO_TEXT(InstanceMetadata, "id", id),
    SENLO_TEXT(InstanceMetadata, "image", image),
    SENLO_TEXT(InstanceMetadata, "region", region),
    SENLO_TEXT(InstanceMetadata, "canonicalRegionName", canonical_region_name),
    SENLO_TEXT(InstanceMetadata, "shape", shape),
    SENLO_TEXT(InstanceMetadata, "state", state),
    SENLO_TEXT(InstanceMetadata, "instancePoolId", instance_pool_id),
    SENLO_TEXT(InstanceMetadata, "dedicatedVmHostId", dedicated_vm_host_id),
    SENLO_TEXT(InstanceMetadata, "displayName", display_name),
    SENLO_TEXT(InstanceMetadata, "hostname", host_name),
    {"agentConfig",
     [](Decoder& d, const Json& v, InstanceMetadata& r) {
       DecodeSection<AgentConfig>(d, v, "AgentConfig", "InstanceMetadata.agentConfig", kAgentConfigFields,
                                  r.agent_config);
     }},
    {"regionInfo",
     [](Decoder& d, const Json& v, InstanceMetadata& r) {
       DecodeSection<RegionInfo>(d, v, "RegionInfo", "InstanceMetadata.regionInfo", kRegionInfoFields, r.region_info);
     }},
    {"freeformTags", DecodeTags},
    SENLO_TEXT(InstanceMetadata, "kivAdName", kiv_ad_name),
};

// Keys are compared as plain strings, so names with dots and hyphens need no special handling;
// mismatches read e.g. "IdentityMetadata.cert.pem".
const Field<IdentityMetadata> kIdentityFields[] = {
    SENLO_TEXT(IdentityMetadata, "cert.pem", cert_pem),
    SENLO_TEXT(IdentityMetadata, "intermediate.pem", intermediate_pem),
    SENLO_TEXT(IdentityMetadata, "key.pem", key_pem),
    SENLO_TEXT(IdentityMetadata, "customer-ca-bundle.pem", customer_ca_bundle_pem),
    SENLO_TEXT(IdentityMetadata, "identity-ca-bundle.pem", identity_ca_bundle_pem),
    SENLO_TEXT(IdentityMetadata, "internal-ca-bundle.pem", internal_ca_bundle_pem),
    SENLO_TEXT(IdentityMetadata, "transitional-ca-bundle.pem", transitional_ca_bundle_pem),
};

#undef SENLO_TEXT
#undef SENLO_FLAG

template <class Record>
Result<void> Decode(std::string_view text, std::string_view type, std::span<const Field<Record>> fields, Record& into) {
  // A parse failure returns before `into` is touched, so invalid JSON leaves the record unchanged.
  Result<Json> document = common::json::ReadJson(text);
  if (!document) return Fail(std::move(document.error()));
  Decoder decoder;
  // An empty `field` marks the document itself, so a non-object top level is worded with the
  // record's type alone; a null top level changes nothing and succeeds.
  DecodeObject<Record>(decoder, *document, type, "", fields, into);
  return decoder.Outcome();
}

}  // namespace

Result<void> DecodeOver(std::string_view json, InstanceMetadata& into) {
  return Decode<InstanceMetadata>(json, "InstanceMetadata", kInstanceFields, into);
}

Result<void> DecodeOver(std::string_view json, IdentityMetadata& into) {
  return Decode<IdentityMetadata>(json, "IdentityMetadata", kIdentityFields, into);
}

std::string String(DesiredState state) {
  switch (state) {
    case DesiredState::kEnable:
      return "Enable";
    case DesiredState::kDisable:
      return "Disable";
    case DesiredState::kUnknown:
      return "Unknown";
  }
  // Reached only for values outside the enumerators, e.g. static_cast<DesiredState>(7) gives
  // "unknown state: 7".
  return gofmt::Sprintf("unknown state: %d", static_cast<int>(state));
}

}  // namespace senlo::instancemetadata
