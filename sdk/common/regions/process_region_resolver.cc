#include "sdk/common/regions/region_resolver.h"

namespace senlo::common {

RegionResolver& ProcessRegionResolver() {
  // TODO(sdk2a): consult the metadata service once the library's HTTP dispatcher is in.
  static RegionResolver* const resolver = new RegionResolver(ProcessUserEnvironment(), nullptr);  // Never destroyed.
  return *resolver;
}

Region StringToRegion(std::string_view text) { return ProcessRegionResolver().StringToRegion(text); }

void EnableInstanceMetadataServiceLookup() { ProcessRegionResolver().EnableInstanceMetadataServiceLookup(); }

bool CheckForEnabledServices(std::string_view service) {
  return ProcessRegionResolver().CheckForEnabledServices(service);
}

}  // namespace senlo::common
