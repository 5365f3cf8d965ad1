/*
 * Declares the prefix-driven environment provider and its factory. Values are looked up on every
 * call, so a changed variable shows up in later answers, and the provider holds only constant
 * fields.
 */
#pragma once

// A ConfigurationProvider over environment variables named "<prefix>_tenancy_huid",
// "<prefix>_user_huid", "<prefix>_fingerprint", "<prefix>_region" and "<prefix>_private_key_path".
// The key file is read once per process through the file cache.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/common/configprovider/configuration_provider.h"
#include "sdk/common/files/user_paths.h"

namespace senlo::common::configprovider {

class EnvironmentConfigurationProvider final : public ConfigurationProvider {
 public:
  EnvironmentConfigurationProvider(std::string prefix, std::optional<std::string> private_key_password,
                                   files::UserEnvironment user)
      : prefix_(std::move(prefix)), private_key_password_(std::move(private_key_password)), user_(std::move(user)) {}

  Result<std::string> KeyID() override;
  Result<std::shared_ptr<const signer::RsaPrivateKey>> PrivateRSAKey() override;
  Result<AuthConfig> AuthType() override;
  Result<std::string> KeyFingerprint() override;
  Result<std::string> Region() override;
  Result<std::string> TenancyHUID() override;
  Result<std::string> UserHUID() override;
  std::string String() const override;

 private:
  // With prefix "KIV" and suffix "region" this gives "KIV_region"; the case of both parts is kept.
  std::string VariableName(std::string_view suffix) const { return prefix_ + "_" + std::string(suffix); }
  [[nodiscard]] Result<std::string> Read(std::string_view suffix, std::string_view empty_error,
                                         std::string_view unset_format) const;

  const std::string prefix_;
  // nullopt gives the key decoder no password; an engaged empty string is passed on as it is.
  const std::optional<std::string> private_key_password_;
  // Supplies the environment lookup, the file cache and path expansion, and is held by value.
  const files::UserEnvironment user_;
};

// Defaults to the process's own environment and files; each call returns a new provider.
std::shared_ptr<ConfigurationProvider> ConfigurationProviderEnvironmentVariables(
    std::string prefix, std::optional<std::string> private_key_password,
    files::UserEnvironment user = files::ProcessUserEnvironment());

}  // namespace senlo::common::configprovider
