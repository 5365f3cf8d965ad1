// The client library's configuration file. Input: a profile name line, then the file.
#include "fuzz/fuzz_target.h"
#include "sdk/common/configprovider/config_file.h"

SENLO_FUZZ_TARGET(sdk_config_file) {
  const auto [profile, content] = senlo::fuzz::SplitOnce(data, "\n");
  (void)senlo::common::configprovider::ParseConfigFile(content, profile);
  (void)senlo::common::configprovider::ParseConfigFile(data, "DEFAULT");
}
