#pragma once

// A ConfigurationProvider over one profile of an API-key configuration file. The file and the
// key file are read once per process through the file cache; token files are read on every use.
// Every operation parses the profile afresh, so the provider keeps no state of its own.

#include <memory>
#include <string>
#include <string_view>

#include "sdk/common/configprovider/config_file.h"
#include "sdk/common/configprovider/configuration_provider.h"
#include "sdk/common/files/user_paths.h"

namespace senlo::common::configprovider {

inline constexpr std::string_view kDefaultProfile = "DEFAULT";
inline constexpr std::string_view kRegionEnv = "KIV_REGION";

class FileConfigurationProvider final : public ConfigurationProvider {
 public:
  // `private_key_password`, when not empty, decrypts the key instead of the profile's passphrase.
  FileConfigurationProvider(std::string config_path, std::string profile, std::string private_key_password,
                            files::UserEnvironment user)
      : config_path_(std::move(config_path)),
        profile_(std::move(profile)),
        private_key_password_(std::move(private_key_password)),
        user_(std::move(user)) {}

  Result<std::string> KeyID() override;
  Result<std::shared_ptr<const signer::RsaPrivateKey>> PrivateRSAKey() override;
  Result<AuthConfig> AuthType() override;
  Result<std::string> KeyFingerprint() override;
  Result<std::string> Region() override;
  Result<std::string> TenancyHUID() override;
  Result<std::string> UserHUID() override;
  std::string String() const override;

 private:
  [[nodiscard]] Result<ConfigFileInfo> ReadAndParseConfigFile() const;
  // ReadAndParseConfigFile, its error wrapped as "can not read <what> configuration due to: ...".
  [[nodiscard]] Result<ConfigFileInfo> Info(std::string_view what) const;

  const std::string config_path_;
  const std::string profile_;
  const std::string private_key_password_;
  const files::UserEnvironment user_;
};

// The profile "DEFAULT" of `path`.
std::shared_ptr<ConfigurationProvider> ConfigurationProviderFromFile(
    std::string path, std::string private_key_password, files::UserEnvironment user = files::ProcessUserEnvironment());

std::shared_ptr<ConfigurationProvider> ConfigurationProviderFromFileWithProfile(
    std::string path, std::string profile, std::string private_key_password,
    files::UserEnvironment user = files::ProcessUserEnvironment());

// A region text is usable when it is not empty and holds no white space.
[[nodiscard]] Result<std::string> CheckRegionText(std::string region);

}  // namespace senlo::common::configprovider
