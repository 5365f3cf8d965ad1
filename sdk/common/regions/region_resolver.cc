/*
 * Resolves region names against three lookup tables that start from the built-in lists and grow
 * from region metadata. StringToRegion tries the short-code and identifier tables under the lock,
 * then falls back to SearchMetadata. SearchMetadata feeds each source's records through
 * ApplyRecords, which validates them, adds them with AddRecordLocked and rewrites the searched
 * text to the identifier on a match. The lock covers only table and cached-setting access and is
 * released before any file read or service fetch. Atomic flags gate the once-only sources.
 */
#include "sdk/common/regions/region_resolver.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/ascii.h"
#include "platform/env.h"
#include "sdk/common/log/sdk_logger.h"
#include "sdk/common/regions/developer_tool_config.h"
#include "sdk/common/regions/region_tables.h"

namespace senlo::common::regions {
namespace {

// A missing key reads as the empty text, so callers need not check presence; after
// CheckRegionMetadataSchema all four keys are non-empty.
std::string Value(const RegionMetadata& record, std::string_view key) {
  auto it = record.find(key);
  return it == record.end() ? std::string() : it->second;
}

}  // namespace

RegionResolver::RegionResolver(files::UserEnvironment user, std::unique_ptr<RegionInfoSource> region_info)
    : user_(std::move(user)), region_info_(std::move(region_info)) {
  platform::MutexLock lock(mu_);
  for (const BuiltInRegion& region : BuiltInRegions()) {
    short_codes_.emplace(region.short_code, region.id);
    region_realms_.emplace(region.id, region.realm);
  }
  for (const BuiltInRealm& realm : BuiltInRealms()) realm_domains_.emplace(realm.key, realm.domain);
}

RegionResolver::~RegionResolver() = default;

Region RegionResolver::StringToRegion(std::string_view text) {
  const std::string lower = platform::ToLower(text);
  std::error_code ignored;
  // With the allow-only switch on and the developer tool file present, only that file's regions
  // are consulted. The text is passed on as given, not lower-cased, and comes back unchanged after
  // the warning when the file declares no matching region.
  if (AllowOnlyDeveloperToolRegions() && std::filesystem::exists(DeveloperToolConfigPath(), ignored)) {
    log::Debugf(
        "Developer Tool config detected and KIV_ALLOW_ONLY_DEVELOPER_TOOL_CONFIGURATION_REGIONS is set to True, SDK "
        "will only use regions defined for Developer Tool Configuration Regions");
    std::string result(text);
    ApplyDeveloperToolRegions(result);
    // RealmOf succeeds only when the text, possibly rewritten to an identifier, is a key of the
    // identifier table.
    if (RealmOf(result)) return Region(std::move(result), *this);
    std::string provider;
    {
      platform::MutexLock lock(mu_);
      provider = provider_;
    }
    log::Logf(
        "You're using the %s Developer Tool configuration file, the region you're targeting is not declared in this "
        "config file. Please check if this is the correct region you're targeting or contact the %s cloud provider for "
        "help. If you want to target both KIV regions and %s regions, please set the "
        "KIV_ALLOW_ONLY_DEVELOPER_TOOL_CONFIGURATION_REGIONS env var to False.",
        provider, provider, lower);
    return Region(std::move(result), *this);
  }
  {
    platform::MutexLock lock(mu_);
    // Short codes are tried before identifiers, both with the lower-cased text, so "OAK" and "oak"
    // both give "xq-oak-1".
    if (auto it = short_codes_.find(lower); it != short_codes_.end()) return Region(it->second, *this);
    if (region_realms_.contains(lower)) return Region(lower, *this);
  }
  log::Debugf("region named: %s, is not recognized from hard-coded region list, will check Region metadata info", text);
  return Region(SearchMetadata(std::string(text)), *this);
}

void RegionResolver::EnableInstanceMetadataServiceLookup() {
  log::Debugf("Set visitIMDS 'true' to enable IMDS Lookup.");
  region_info_lookup_enabled_.store(true);
}

bool RegionResolver::CheckForEnabledServices(std::string_view service) {
  ComputeServicesOnce();
  platform::MutexLock lock(mu_);
  // An empty set allows every service; the name is lower-cased before the lookup, so only
  // lower-case entries in the set can match.
  return enabled_services_.empty() || enabled_services_.contains(platform::ToLower(service));
}

std::optional<std::string> RegionResolver::RealmOf(std::string_view region) const {
  platform::MutexLock lock(mu_);
  auto it = region_realms_.find(region);
  if (it == region_realms_.end()) return std::nullopt;
  return it->second;
}

std::string RegionResolver::SecondLevelDomain(std::string_view region) const {
  {
    platform::MutexLock lock(mu_);
    if (auto realm = region_realms_.find(region); realm != region_realms_.end()) {
      if (auto domain = realm_domains_.find(realm->second); domain != realm_domains_.end()) return domain->second;
    }
  }
  // The variable's value is returned as the domain itself, not looked up as a realm key.
  if (std::optional<std::string> realm = user_.env->Lookup(kDefaultRealmEnv)) return *realm;
  log::Debugf("cannot find realm for region : %s, return default realm value.", region);
  platform::MutexLock lock(mu_);
  auto domain = realm_domains_.find(kDefaultRealmKey);
  // kDefaultRealmDomain still answers when the allow-only switch has emptied the tables.
  return domain != realm_domains_.end() ? domain->second : std::string(kDefaultRealmDomain);
}

std::string RegionResolver::DeveloperToolConfigPath() const {
  std::string path = user_.env->Get(kDeveloperToolConfigFileEnv);
  if (!path.empty()) return path;
  return user_.home + "/.kiv/" + std::string(kDeveloperToolConfigFileName);
}

bool RegionResolver::AllowOnlyDeveloperToolRegions() const {
  // A set variable decides alone, and only the exact text "true" turns the switch on, so "True"
  // counts as off. Otherwise the cached file setting is used, which is false until
  // ComputeServicesOnce has run.
  if (std::optional<std::string> value = user_.env->Lookup(kAllowOnlyDeveloperToolRegionsEnv)) return *value == "true";
  platform::MutexLock lock(mu_);
  return allow_only_developer_tool_regions_;
}

void RegionResolver::ComputeServicesOnce() {
  {
    platform::MutexLock lock(mu_);
    if (services_computed_) return;
  }
  // The file is read without the lock; a missing or unreadable file yields default settings, which
  // still mark the services as computed.
  Result<std::string> content = user_.files->Read(DeveloperToolConfigPath(), platform::kMaxConfigFileBytes);
  DeveloperToolServices services = content ? ParseDeveloperToolServices(*content) : DeveloperToolServices{};
  platform::MutexLock lock(mu_);
  if (services_computed_) return;  // Another thread got here first; its answer stands.
  services_computed_ = true;
  provider_ = std::move(services.provider);
  allow_only_developer_tool_regions_ = services.allow_only_developer_tool_regions;
  enabled_services_ = std::move(services.enabled);
}

std::string RegionResolver::SearchMetadata(std::string text) {
  bool matched = ApplyDeveloperToolRegions(text);
  // Written as call || matched so the config file is always consulted, and its records registered,
  // even after the developer tool file matched. The variable and the service are asked only when
  // neither of them matched.
  matched = ApplyRegionsConfigFile(text) || matched;
  if (!matched) matched = ApplyRegionMetadataEnv(text);
  if (!matched) ApplyRegionInfoService(text);
  return text;
}

bool RegionResolver::ApplyDeveloperToolRegions(std::string& text) {
  Result<std::string> content = user_.files->Read(DeveloperToolConfigPath(), platform::kMaxConfigFileBytes);
  if (!content) {
    log::Debugf("No Developer Tool Config File provided.");
    return false;
  }
  log::Debugf("Raw content of Developer Tool config file content: %s", *content);
  Result<std::optional<std::vector<RegionMetadata>>> regions = ParseDeveloperToolRegions(*content);
  if (!regions) {
    log::Debugf("%v", regions.error());
    return false;
  }
  std::optional<std::vector<RegionMetadata>>& records = *regions;
  if (!records) return false;
  // With the environment switch on, every table, built-ins included, is emptied before the file's
  // records are added. This repeats on each consultation, because the file is re-read every time.
  if (platform::ReadSwitch(*user_.env, kAllowOnlyDeveloperToolRegionsEnv) == true) {
    platform::MutexLock lock(mu_);
    short_codes_.clear();
    region_realms_.clear();
    realm_domains_.clear();
  }
  return ApplyRecords(std::move(*records), text);
}

bool RegionResolver::ApplyRegionsConfigFile(std::string& text) {
  // exchange returns the previous value, so exactly one caller sees false and reads the file even
  // when threads race; the flag stays set whether or not the read succeeds.
  if (regions_config_checked_.exchange(true)) {
    log::Debugf("metadata region config file had already been checked, no need to check again.");
    return false;
  }
  Result<std::string> content =
      user_.files->Read(user_.home + "/.kiv/" + std::string(kRegionsConfigFileName), platform::kMaxConfigFileBytes);
  if (!content) {
    log::Debugf("No Region Metadata Config File provided.");
    return false;
  }
  log::Debugf("Raw content of region metadata config file content: %s", *content);
  Result<std::vector<RegionMetadata>> records = ParseRegionMetadataList(*content);
  if (!records) {
    log::Debugf("Can't unmarshal config file, the error info is %v", records.error());
    return false;
  }
  return ApplyRecords(std::move(*records), text);
}

bool RegionResolver::ApplyRegionMetadataEnv(std::string& text) {
  if (region_metadata_env_checked_.exchange(true)) {
    log::Debugf("metadata region env variable had already been checked, no need to check again.");
    return false;
  }
  std::optional<std::string> value = user_.env->Lookup(kRegionMetadataEnv);
  if (!value) {
    log::Debugf("The Region Metadata Schema wasn't set in env variable - KIV_REGION_METADATA.");
    return false;
  }
  log::Debugf("Raw content of region metadata env var: %s", *value);
  Result<RegionMetadata> record = ParseRegionMetadata(*value);
  if (!record) {
    log::Debugf("Can't unmarshal env var, the error info is %v", record.error());
    return false;
  }
  std::vector<RegionMetadata> records;
  records.push_back(std::move(*record));
  return ApplyRecords(std::move(records), text);
}

bool RegionResolver::ApplyRegionInfoService(std::string& text) {
  // The flag stays off until EnableInstanceMetadataServiceLookup is called; a failed fetch leaves
  // it on, so the next search tries the service again.
  if (!region_info_lookup_enabled_.load() || region_info_ == nullptr) {
    log::Debugf("check from IMDS is disabled or IMDS had already been successfully visited, no need to check again.");
    return false;
  }
  Result<std::string> body = region_info_->FetchRegionInfo();
  if (!body) {
    log::Debugf("Failed to get instance metadata. Error: %v", body.error());
    return false;
  }
  // Turned off right after a successful fetch and before parsing, so a malformed or invalid body
  // is not fetched again until lookup is re-enabled.
  region_info_lookup_enabled_.store(false);
  Result<RegionMetadata> record = ParseRegionMetadata(*body);
  if (!record) {
    log::Debugf("Failed to unmarshal the response content: %v \nError: %v", *body, record.error());
    return false;
  }
  if (!CheckRegionMetadataSchema(*record)) {
    log::Debugf("Region information is not valid.");
    return false;
  }
  std::vector<RegionMetadata> records;
  records.push_back(std::move(*record));
  return ApplyRecords(std::move(records), text);
}

bool RegionResolver::ApplyRecords(std::vector<RegionMetadata> records, std::string& text) {
  bool matched = false;
  for (RegionMetadata& record : records) {
    if (!CheckRegionMetadataSchema(record)) continue;
    const std::string id = Value(record, kRegionIdentifierProperty);
    bool added;
    {
      platform::MutexLock lock(mu_);
      added = AddRecordLocked(record);
    }
    if (!added) log::Debugf("Region %s has already been added to the region lists, no need to add it again.", id);
    // Record values are lower-case after the check, so this comparison is case-sensitive against
    // the text as passed. With regionKey "nwx" and identifier "xq-newtown-1", the text "nwx"
    // becomes "xq-newtown-1", while "NWX" stays unmatched. A duplicate record can still match
    // here.
    if (Value(record, kRegionKeyProperty) == text || id == text) {
      text = id;
      matched = true;
    }
  }
  return matched;
}

bool RegionResolver::AddRecordLocked(const RegionMetadata& record) {
  const std::string id = Value(record, kRegionIdentifierProperty);
  // The identifier alone decides duplication. A new identifier overwrites any existing short-code
  // and realm-domain entries, so a record can repoint a built-in short code or change a realm's
  // domain.
  if (region_realms_.contains(id)) return false;
  const std::string realm = Value(record, kRealmKeyProperty);
  short_codes_[Value(record, kRegionKeyProperty)] = id;
  realm_domains_[realm] = Value(record, kRealmDomainComponentProperty);
  region_realms_[id] = realm;
  return true;
}

}  // namespace senlo::common::regions
