#pragma once

// The authentication layer's look at a provider before a client is built from it.

#include <memory>

#include "platform/error.h"
#include "sdk/common/configprovider/configuration_provider.h"

namespace senlo::common {

// The provider a client should use for `provider`. Providers that need no further set-up are
// passed through unchanged.
[[nodiscard]] Result<std::shared_ptr<ConfigurationProvider>> GetGenericConfigurationProvider(
    std::shared_ptr<ConfigurationProvider> provider);

}  // namespace senlo::common
