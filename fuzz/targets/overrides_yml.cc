// The client endpoint overrides file, loaded as from its file.
#include "agent/common/overrides/overrides.h"
#include "fuzz/fuzz_target.h"

SENLO_FUZZ_TARGET(overrides_yml) {
  static senlo::fuzz::MemFile file;
  senlo::overrides::ClientEndpointOverridesConfig config;
  senlo::overrides::LoadOverrides({file.Write(data)}, config);
}
