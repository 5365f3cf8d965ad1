// Region metadata as the region file, the environment variable, the metadata service and the
// developer tool configuration give it.
#include "sdk/common/regions/region_metadata.h"

#include "fuzz/fuzz_target.h"
#include "sdk/common/regions/developer_tool_config.h"

SENLO_FUZZ_TARGET(region_metadata) {
  (void)senlo::common::regions::ParseRegionMetadata(data);
  (void)senlo::common::regions::ParseRegionMetadataList(data);
  (void)senlo::common::regions::ParseDeveloperToolServices(data);
  (void)senlo::common::regions::ParseDeveloperToolRegions(data);
}
