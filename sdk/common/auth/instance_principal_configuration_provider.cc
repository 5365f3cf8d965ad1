/*
 * Adapts InstancePrincipalKeyProvider to the ConfigurationProvider interface. The key, key id and
 * tenancy come from the key provider, and the region comes from the caller or else from the
 * federation region. Key failures gain the instance-principal guidance text. The two factory
 * functions build the key provider first and differ only in their modifiers and the on-behalf-of
 * token.
 */
#include "sdk/common/auth/instance_principal_configuration_provider.h"

#include "sdk/common/log/sdk_logger.h"

namespace senlo::common::auth {

Result<configprovider::AuthConfig> InstancePrincipalConfigurationProvider::AuthType() {
  // Without a token this fails, which makes GetGenericConfigurationProvider pass such a provider
  // through unchanged instead of rebuilding it.
  if (!obo_token_) return Fail("unsupported, keep the interface");
  return configprovider::AuthConfig{.auth_type = std::string(configprovider::kInstancePrincipalDelegationToken),
                                    .obo_token = obo_token_};
}

Result<std::string> InstancePrincipalConfigurationProvider::KeyID() {
  Result<std::string> key_id = key_provider_->KeyID();
  // Errors from the key provider, such as "failed to get security token: ...", are wrapped so that
  // callers also see where instance principals work.
  if (!key_id) return Fail(InstancePrincipalError(std::move(key_id.error())));
  return key_id;
}

Result<std::shared_ptr<const signer::RsaPrivateKey>> InstancePrincipalConfigurationProvider::PrivateRSAKey() {
  Result<std::shared_ptr<const signer::RsaPrivateKey>> key = key_provider_->PrivateRSAKey();
  if (!key) return Fail(InstancePrincipalError(std::move(key.error())));
  return key;
}

Result<signer::SigningKey> InstancePrincipalConfigurationProvider::KeyAndID() {
  Result<signer::SigningKey> key = key_provider_->KeyAndID();
  if (!key) return Fail(InstancePrincipalError(std::move(key.error())));
  return key;
}

Result<std::string> InstancePrincipalConfigurationProvider::Region() {
  // A region given at construction wins; the federation region read from the metadata service is
  // only the fallback.
  if (region_) return *region_;
  const std::string& region = key_provider_->RegionForFederationClient();
  log::Debugf("Region in instance principal configuration provider is nil. Returning federation clients region: %s",
              region);
  return region;
}

Result<std::shared_ptr<configprovider::ConfigurationProvider>> InstancePrincipalConfigurationProviderWithCustomClient(
    std::vector<DispatcherModifier> modifiers, const InstancePrincipalSettings& settings) {
  Result<std::shared_ptr<InstancePrincipalKeyProvider>> keys =
      NewInstancePrincipalKeyProvider(std::move(modifiers), settings);
  if (!keys) return Fail(std::move(keys.error()));
  return std::make_shared<InstancePrincipalConfigurationProvider>(std::move(*keys), std::nullopt);
}

Result<std::shared_ptr<configprovider::ConfigurationProvider>> InstancePrincipalDelegationTokenConfigurationProvider(
    std::string obo_token, const InstancePrincipalSettings& settings) {
  // The delegation-token variant applies no dispatcher modifiers.
  Result<std::shared_ptr<InstancePrincipalKeyProvider>> keys = NewInstancePrincipalKeyProvider({}, settings);
  if (!keys) return Fail(std::move(keys.error()));
  return std::make_shared<InstancePrincipalConfigurationProvider>(std::move(*keys), std::nullopt, std::move(obo_token));
}

}  // namespace senlo::common::auth
