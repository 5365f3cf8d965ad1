#pragma once

// The authentication layer's look at a provider before a client is built from it.

#include <memory>

#include "platform/error.h"
#include "sdk/common/auth/instance_principal_key_provider.h"
#include "sdk/common/configprovider/configuration_provider.h"

namespace senlo::common::auth {

// The provider a client should use for `provider`: a configuration file whose authentication
// type is "instance_principal" gives a new instance principal provider (with the file's
// delegation token, when it names one), built with `settings`. Every other provider is passed
// through unchanged.
[[nodiscard]] Result<std::shared_ptr<configprovider::ConfigurationProvider>> GetGenericConfigurationProvider(
    std::shared_ptr<configprovider::ConfigurationProvider> provider, const InstancePrincipalSettings& settings);

}  // namespace senlo::common::auth
