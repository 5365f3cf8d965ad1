/*
 * Checks that a ConfigurationProvider can answer everything the request signer needs, calling its
 * string getters through a table of member pointers so they run in a fixed order.
 */
#include "sdk/common/configprovider/configuration_provider.h"

namespace senlo::common::configprovider {

// Stops at the first failure, so a provider lacking both tenancy and region reports only the
// tenancy error; the private key is loaded last.
Result<void> IsConfigurationProviderValid(ConfigurationProvider& provider) {
  using Getter = Result<std::string> (ConfigurationProvider::*)();
  static constexpr Getter kInOrder[] = {&ConfigurationProvider::TenancyHUID, &ConfigurationProvider::UserHUID,
                                        &ConfigurationProvider::KeyFingerprint, &ConfigurationProvider::Region,
                                        &ConfigurationProvider::KeyID};
  for (Getter getter : kInOrder) {
    if (Result<std::string> value = (provider.*getter)(); !value) return Fail(std::move(value.error()));
  }
  if (auto key = provider.PrivateRSAKey(); !key) return Fail(std::move(key.error()));
  return {};
}

}  // namespace senlo::common::configprovider
