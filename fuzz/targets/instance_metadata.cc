// The metadata service's instance document and identity answers.
#include "agent/kiv/instancemetadata/records.h"
#include "fuzz/fuzz_target.h"

SENLO_FUZZ_TARGET(instance_metadata) {
  senlo::instancemetadata::InstanceMetadata instance;
  (void)senlo::instancemetadata::DecodeOver(data, instance);
  senlo::instancemetadata::IdentityMetadata identity;
  (void)senlo::instancemetadata::DecodeOver(data, identity);
}
