/*
 * Chooses the provider a client is built from: a configuration file naming an instance principal
 * type is swapped for a newly built instance principal provider, and anything else is returned as
 * given.
 */
#include "sdk/common/auth/generic_configuration_provider.h"

#include "sdk/common/auth/instance_principal_configuration_provider.h"

namespace senlo::common::auth {

Result<std::shared_ptr<configprovider::ConfigurationProvider>> GetGenericConfigurationProvider(
    std::shared_ptr<configprovider::ConfigurationProvider> provider, const InstancePrincipalSettings& settings) {
  Result<configprovider::AuthConfig> auth = provider->AuthType();
  // A failed lookup, or a type not read from a file, returns the caller's provider untouched
  // rather than the error.
  if (!auth || !auth->is_from_config_file) return provider;
  if (auth->auth_type == configprovider::kInstancePrincipal)
    return InstancePrincipalConfigurationProviderWithCustomClient({}, settings);
  if (auth->auth_type == configprovider::kInstancePrincipalDelegationToken) {
    return InstancePrincipalDelegationTokenConfigurationProvider(auth->obo_token.value_or(""), settings);
  }
  return provider;
}

}  // namespace senlo::common::auth
