// The plugin's config.yml, loaded as from its file.
#include "fuzz/fuzz_target.h"
#include "plugins/senlo/config/config.h"

SENLO_FUZZ_TARGET(config_yml) {
  static senlo::fuzz::MemFile file;
  senlo::plugin::config::MonitoringConfig config;
  if (senlo::plugin::config::LoadFirst({file.Write(data)}, config)) {
    (void)config.GetTelemetryInterval();
    (void)config.GetTelemetryBatchSize();
    (void)config.GetTelemetryBatchCountInRing();
  }
}
