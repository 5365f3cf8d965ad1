#pragma once

// A ConfigurationProvider that signs as the compute instance it runs on: no stored
// credentials, the key and token come from the federation client, the tenancy from the instance
// certificate, the region from the metadata service unless the caller gives one.
//
//   Result<std::shared_ptr<ConfigurationProvider>> provider =
//       InstancePrincipalConfigurationProviderWithCustomClient({install_roots});
//
// Thread-safe. Refreshable: the call pipeline repeats a request answered 401.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/common/auth/instance_principal_key_provider.h"
#include "sdk/common/configprovider/configuration_provider.h"

namespace senlo::common::auth {

class InstancePrincipalConfigurationProvider final : public configprovider::ConfigurationProvider,
                                                     public configprovider::RefreshableConfigurationProvider {
 public:
  // `region`: the caller's region, or nullopt to answer the federation region. `obo_token`
  // makes the delegation-token variant.
  InstancePrincipalConfigurationProvider(std::shared_ptr<InstancePrincipalKeyProvider> key_provider,
                                         std::optional<std::string> region,
                                         std::optional<std::string> obo_token = std::nullopt)
      : key_provider_(std::move(key_provider)), region_(std::move(region)), obo_token_(std::move(obo_token)) {}

  // Instance principals fail with "unsupported, keep the interface"; the delegation-token
  // variant answers its token.
  Result<configprovider::AuthConfig> AuthType() override;
  Result<std::string> KeyFingerprint() override { return std::string(); }
  // Both wrap the federation client's failures in InstancePrincipalError.
  Result<std::string> KeyID() override;
  Result<std::shared_ptr<const signer::RsaPrivateKey>> PrivateRSAKey() override;
  Result<signer::SigningKey> KeyAndID() override;
  Result<std::string> Region() override;
  Result<std::string> TenancyHUID() override { return key_provider_->TenancyID(); }
  Result<std::string> UserHUID() override { return std::string(); }
  bool Refreshable() const override { return true; }
  std::string String() const override { return "instance principal configuration provider"; }

  const InstancePrincipalKeyProvider& KeyProvider() const { return *key_provider_; }

 private:
  const std::shared_ptr<InstancePrincipalKeyProvider> key_provider_;
  const std::optional<std::string> region_;
  const std::optional<std::string> obo_token_;
};

// The provider with no region of its own whose dispatchers pass through `modifiers`.
[[nodiscard]] Result<std::shared_ptr<configprovider::ConfigurationProvider>>
InstancePrincipalConfigurationProviderWithCustomClient(std::vector<DispatcherModifier> modifiers,
                                                       const InstancePrincipalSettings& settings);

// The delegation-token variant: the same provider carrying the on-behalf-of token.
[[nodiscard]] Result<std::shared_ptr<configprovider::ConfigurationProvider>>
InstancePrincipalDelegationTokenConfigurationProvider(std::string obo_token, const InstancePrincipalSettings& settings);

}  // namespace senlo::common::auth
