/*
 * Holds the process-wide RegionResolver, and the free functions forward to it.
 */
#include "platform/platform.h"
#include "sdk/common/regions/metadata_region_info.h"
#include "sdk/common/regions/region_resolver.h"

namespace senlo::common::regions {

RegionResolver& ProcessRegionResolver() {
  // The function-local static is built once, on the first call, even with several threads. Because
  // it is heap-allocated and never deleted, it stays usable from other objects' destructors at
  // exit.
  static RegionResolver* const resolver =  // Never destroyed.
      new RegionResolver(
          files::ProcessUserEnvironment(),
          NewMetadataRegionInfoSource(std::string(kDefaultRegionInfoUrl), platform::Platform::Process().env));
  return *resolver;
}

Region StringToRegion(std::string_view text) { return ProcessRegionResolver().StringToRegion(text); }

void EnableInstanceMetadataServiceLookup() { ProcessRegionResolver().EnableInstanceMetadataServiceLookup(); }

bool CheckForEnabledServices(std::string_view service) {
  return ProcessRegionResolver().CheckForEnabledServices(service);
}

}  // namespace senlo::common::regions
