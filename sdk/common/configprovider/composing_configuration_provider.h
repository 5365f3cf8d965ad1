#pragma once

// A ConfigurationProvider that asks several others in turn and answers with the first that
// succeeds; and the library's default provider built from it.

#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "sdk/common/configprovider/configuration_provider.h"
#include "sdk/common/files/user_paths.h"

namespace senlo::common::configprovider {

inline constexpr std::string_view kConfigFileEnv = "KIV_CONFIG_FILE";

class ComposingConfigurationProvider final : public ConfigurationProvider {
 public:
  // REQUIRES: `providers` is not empty and holds no null entry (see NewComposingConfigurationProvider).
  ComposingConfigurationProvider(std::vector<std::shared_ptr<ConfigurationProvider>> providers, platform::Env& env)
      : providers_(std::move(providers)), env_(env) {}

  Result<std::string> KeyID() override;
  Result<std::shared_ptr<const signer::RsaPrivateKey>> PrivateRSAKey() override;
  // Asks the first provider only; "unknown_auth_type" counts as a failure.
  Result<AuthConfig> AuthType() override;
  Result<std::string> KeyFingerprint() override;
  // Falls back to $KIV_REGION when every provider fails.
  Result<std::string> Region() override;
  Result<std::string> TenancyHUID() override;
  Result<std::string> UserHUID() override;
  std::string String() const override;

 private:
  const std::vector<std::shared_ptr<ConfigurationProvider>> providers_;
  platform::Env& env_;
};

// Fails on an empty list and on a null entry. `env` must outlive the provider.
[[nodiscard]] Result<std::shared_ptr<ConfigurationProvider>> NewComposingConfigurationProvider(
    std::vector<std::shared_ptr<ConfigurationProvider>> providers, platform::Env& env);

// The profile "DEFAULT" of ~/.kiv/config (or of $KIV_CONFIG_FILE when that file is missing),
// then of ~/.tarvinvexa/config, then the variables prefixed "TF_VAR".
std::shared_ptr<ConfigurationProvider> DefaultConfigProvider(
    const files::UserEnvironment& user = files::ProcessUserEnvironment());

}  // namespace senlo::common::configprovider
