#include "sdk/common/auth/generic_configuration_provider.h"

namespace senlo::common {

// TODO(sdk2b): instance principals get their provider here once they exist.
Result<std::shared_ptr<ConfigurationProvider>> GetGenericConfigurationProvider(
    std::shared_ptr<ConfigurationProvider> provider) {
  return provider;
}

}  // namespace senlo::common
