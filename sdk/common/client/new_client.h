#pragma once

// Building a BaseClient from a configuration provider.

#include <memory>

#include "platform/env.h"
#include "platform/error.h"
#include "sdk/common/client/base_client.h"
#include "sdk/common/configprovider/configuration_provider.h"

namespace senlo::common::client {

// A default base client signing with `provider`'s key; when the provider carries an
// on-behalf-of token, every request also carries it in "vym-obo-token", signed.
[[nodiscard]] Result<BaseClient> NewClientWithConfig(
    const std::shared_ptr<configprovider::ConfigurationProvider>& provider, const platform::Env& env,
    platform::Clock& clock);

}  // namespace senlo::common::client
