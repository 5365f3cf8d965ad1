#pragma once

// Turns whatever names a region (a short code or an identifier, in any letter case) into a
// Region, and knows each region's realm and second-level domain. Regions missing from the
// built-in tables are learnt from region metadata, consulted in this order:
//   1. the developer tool configuration file (read again on every consultation);
//   2. "regions-config.json" in ~/.kiv (at most once per resolver);
//   3. the KIV_REGION_METADATA variable (at most once per resolver);
//   4. the metadata service's region document, only while the lookup is enabled; the first
//      successful fetch disables it again.
// Resolution never fails: an unknown region comes back as given.
//
// One resolver serves the whole process (ProcessRegionResolver); tests build their own over a
// fake environment and home. Thread-safe: the tables have a leaf lock that is never held across
// file reads or the metadata fetch.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/mutex.h"
#include "sdk/common/files/user_paths.h"
#include "sdk/common/regions/region.h"
#include "sdk/common/regions/region_metadata.h"

namespace senlo::common::regions {

inline constexpr std::string_view kRegionMetadataEnv = "KIV_REGION_METADATA";
inline constexpr std::string_view kDefaultRealmEnv = "KIV_DEFAULT_REALM";
inline constexpr std::string_view kAllowOnlyDeveloperToolRegionsEnv =
    "KIV_ALLOW_ONLY_DEVELOPER_TOOL_CONFIGURATION_REGIONS";
inline constexpr std::string_view kRegionsConfigFileName = "regions-config.json";

// Where the metadata service's region document comes from.
class RegionInfoSource {
 public:
  virtual ~RegionInfoSource() = default;
  // The body of a successful answer; an error for anything else.
  [[nodiscard]] virtual Result<std::string> FetchRegionInfo() = 0;
};

class RegionResolver {
 public:
  // `user` gives the environment, the home of ".kiv" and the file reader; `region_info` may be
  // null, and then the metadata service is never consulted.
  RegionResolver(files::UserEnvironment user, std::unique_ptr<RegionInfoSource> region_info);
  RegionResolver(const RegionResolver&) = delete;
  RegionResolver& operator=(const RegionResolver&) = delete;
  ~RegionResolver();

  Region StringToRegion(std::string_view text) SENLO_EXCLUDES(mu_);

  // Lets the next metadata search consult the metadata service.
  void EnableInstanceMetadataServiceLookup() SENLO_EXCLUDES(mu_);

  // Whether the developer tool configuration file allows a client for `service`; every service
  // when the file lists none. The file is read on the first call only.
  bool CheckForEnabledServices(std::string_view service) SENLO_EXCLUDES(mu_);

  // The realm key of `region`, if known.
  std::optional<std::string> RealmOf(std::string_view region) const SENLO_EXCLUDES(mu_);

  // The realm's domain; else $KIV_DEFAULT_REALM when set (used as the domain itself); else the
  // domain of realm "qe1".
  std::string SecondLevelDomain(std::string_view region) const SENLO_EXCLUDES(mu_);

 private:
  std::string DeveloperToolConfigPath() const;
  bool AllowOnlyDeveloperToolRegions() const SENLO_EXCLUDES(mu_);
  void ComputeServicesOnce() SENLO_EXCLUDES(mu_);
  std::string SearchMetadata(std::string text) SENLO_EXCLUDES(mu_);
  bool ApplyDeveloperToolRegions(std::string& text) SENLO_EXCLUDES(mu_);
  bool ApplyRegionsConfigFile(std::string& text) SENLO_EXCLUDES(mu_);
  bool ApplyRegionMetadataEnv(std::string& text) SENLO_EXCLUDES(mu_);
  bool ApplyRegionInfoService(std::string& text) SENLO_EXCLUDES(mu_);
  bool ApplyRecords(std::vector<RegionMetadata> records, std::string& text) SENLO_EXCLUDES(mu_);
  // False when the region is already known; the tables are then left alone.
  bool AddRecordLocked(const RegionMetadata& record) SENLO_REQUIRES(mu_);

  const files::UserEnvironment user_;
  const std::unique_ptr<RegionInfoSource> region_info_;

  mutable platform::Mutex mu_;  // Leaf lock.
  using Table = std::map<std::string, std::string, std::less<>>;
  Table short_codes_ SENLO_GUARDED_BY(mu_);    // Short code to region identifier.
  Table region_realms_ SENLO_GUARDED_BY(mu_);  // Region identifier to realm key.
  Table realm_domains_ SENLO_GUARDED_BY(mu_);  // Realm key to second-level domain.
  // Switches flipped as a whole; nothing else depends on their order, so they need no lock.
  std::atomic<bool> regions_config_checked_{false};
  std::atomic<bool> region_metadata_env_checked_{false};
  std::atomic<bool> region_info_lookup_enabled_{false};
  bool services_computed_ SENLO_GUARDED_BY(mu_) = false;
  std::string provider_ SENLO_GUARDED_BY(mu_);
  bool allow_only_developer_tool_regions_ SENLO_GUARDED_BY(mu_) = false;
  std::set<std::string, std::less<>> enabled_services_ SENLO_GUARDED_BY(mu_);
};

// The process-wide resolver: the real environment, the account's home, the process file cache and
// the metadata service at its link-local address. Built on first use, never destroyed.
RegionResolver& ProcessRegionResolver();

// The operations of ProcessRegionResolver(), for code that has no resolver of its own.
Region StringToRegion(std::string_view text);
void EnableInstanceMetadataServiceLookup();
bool CheckForEnabledServices(std::string_view service);

}  // namespace senlo::common::regions
