/*
 * Implements the file-backed provider. Each getter reads the file through the cache, parses the
 * configured profile again via Info, and checks the presence bits before using a field. KeyID and
 * UserHUID accept a security token file in place of a user. AuthType reads the authentication type
 * and an optional delegation token, and PrivateRSAKey loads and decodes the key file.
 */
#include "sdk/common/configprovider/file_configuration_provider.h"

#include <algorithm>
#include <cctype>

#include "platform/gofmt/sprintf.h"
#include "sdk/common/signer/private_key.h"

namespace senlo::common::configprovider {
namespace {

Error Missing(std::string_view label) { return gofmt::Errorf("%s configuration is missing from file", label); }

}  // namespace

// "xq-alder-1" passes, while "", " xq" and "xq alder" all fail with the same message; a passing
// region is returned as it is, not trimmed.
Result<std::string> CheckRegionText(std::string region) {
  const bool has_space =
      std::any_of(region.begin(), region.end(), [](unsigned char c) { return std::isspace(c) != 0; });
  if (region.empty() || has_space) return Fail("region can not be empty or have spaces");
  return region;
}

Result<ConfigFileInfo> FileConfigurationProvider::ReadAndParseConfigFile() const {
  // An empty path fails before any file access, with the documentation pointer attached.
  if (config_path_.empty()) return Fail(ConfigFileError("configuration path can not be empty"));
  const std::string expanded = user_.Expand(config_path_);
  // After the first successful read the cache keeps the text, so later edits to the file are not
  // seen in this process; a failed read is tried again on the next call.
  Result<std::string> content = user_.files->ReadFromCache(expanded, platform::kMaxConfigFileBytes);
  if (!content) {
    const std::string reason = gofmt::Sprintf("can not read config file: %s due to: %s", expanded, content.error());
    return Fail(
        ConfigFileError(gofmt::Sprintf("error while parsing config file: %s. Due to: %s", config_path_, reason)));
  }
  // Errors from ParseConfigFile pass through without the path wrapper above.
  return ParseConfigFile(*content, profile_);
}

Result<ConfigFileInfo> FileConfigurationProvider::Info(std::string_view what) const {
  Result<ConfigFileInfo> info = ReadAndParseConfigFile();
  if (!info) return Fail(gofmt::Sprintf("can not read %s configuration due to: %s", what, info.error()));
  return info;
}

Result<std::string> FileConfigurationProvider::TenancyHUID() {
  Result<ConfigFileInfo> info = Info("tenancy");
  if (!info) return Fail(std::move(info.error()));
  // Presence and emptiness are checked apart: "tenancy =" gives the empty-value error, while no
  // tenancy line gives the missing error.
  if (!info->Has(kConfigTenancy)) return Fail(Missing("tenancy"));
  if (info->tenancy_huid.empty()) return Fail("tenancy HUID can not be empty when reading from config file");
  return info->tenancy_huid;
}

Result<std::string> FileConfigurationProvider::UserHUID() {
  Result<ConfigFileInfo> info = Info("tenancy");
  if (!info) return Fail(std::move(info.error()));
  // Unlike TenancyHUID, an empty user value counts as success here.
  if (info->Has(kConfigUser)) return info->user_huid;
  // A session token stands in for the user.
  if (info->Has(kConfigSecurityTokenFile)) return std::string();
  return Fail(Missing("user"));
}

Result<std::string> FileConfigurationProvider::KeyFingerprint() {
  Result<ConfigFileInfo> info = Info("tenancy");
  if (!info) return Fail(std::move(info.error()));
  if (!info->Has(kConfigFingerprint)) return Fail(Missing("fingerprint"));
  if (info->fingerprint.empty()) return Fail("fingerprint can not be empty when reading from config file");
  return info->fingerprint;
}

// With a user line the result is "tenancy/user/fingerprint". Without one, the profile must name a
// security token file, and its content prefixed with "ST$" becomes the key identifier. Tenancy and
// fingerprint are needed in both cases.
Result<std::string> FileConfigurationProvider::KeyID() {
  Result<std::string> tenancy = TenancyHUID();
  if (!tenancy) return tenancy;
  Result<std::string> fingerprint = KeyFingerprint();
  if (!fingerprint) return fingerprint;
  Result<ConfigFileInfo> info = Info("tenancy");
  if (!info) return Fail(std::move(info.error()));
  if (info->Has(kConfigUser)) {
    if (info->user_huid.empty()) return Fail("user cannot be empty in the config file");
    return gofmt::Sprintf("%s/%s/%s", *tenancy, info->user_huid, *fingerprint);
  }
  if (!info->Has(kConfigSecurityTokenFile)) {
    return Fail(gofmt::Sprintf("can not read SecurityTokenFilePath from configuration file due to: %s",
                               Missing("securityTokenFilePath")));
  }
  // Read goes past the cache, so a renewed token file is picked up on every call.
  Result<std::string> token =
      user_.files->Read(user_.Expand(info->security_token_file_path), platform::kMaxCredentialFileBytes);
  if (!token)
    return Fail(gofmt::Sprintf("can not read token content from configuration file due to: %s", token.error()));
  return "ST$" + *token;
}

Result<std::shared_ptr<const signer::RsaPrivateKey>> FileConfigurationProvider::PrivateRSAKey() {
  Result<ConfigFileInfo> info = Info("tenancy");
  if (!info) return Fail(std::move(info.error()));
  if (!info->Has(kConfigKeyFile)) return Fail(Missing("key file path"));
  Result<std::string> pem =
      user_.files->ReadFromCache(user_.Expand(info->key_file_path), platform::kMaxCredentialFileBytes);
  if (!pem) return Fail(gofmt::Sprintf("can not read PrivateKey  from configuration file due to: %s", pem.error()));
  // A non-empty constructor password wins over the profile's passphrase. A passphrase line that is
  // present but empty still passes an empty password rather than none.
  std::optional<std::string> password;
  if (!private_key_password_.empty()) {
    password = private_key_password_;
  } else if (info->Has(kConfigPassphrase)) {
    password = info->passphrase;
  }
  return signer::PrivateKeyFromBytes(*pem, password);
}

Result<std::string> FileConfigurationProvider::Region() {
  Result<ConfigFileInfo> info = Info("region");
  if (!info) return Fail(std::move(info.error()));
  // The file's region wins. KIV_REGION is consulted only when the profile has no region line at
  // all; an empty region line fails in CheckRegionText without falling back.
  if (info->Has(kConfigRegion)) return CheckRegionText(info->region);
  std::optional<std::string> region = user_.env->Lookup(kRegionEnv);
  if (!region) return Fail("region configuration is missing from file, nor for KIV_REGION env var");
  return CheckRegionText(std::move(*region));
}

Result<AuthConfig> FileConfigurationProvider::AuthType() {
  Result<ConfigFileInfo> info = Info("tenancy");
  if (!info) return Fail(std::move(info.error()));
  AuthConfig config{.auth_type = std::string(kUserPrincipal), .is_from_config_file = true};
  // Any other value, an absent key included, gives user_principal; the comparison is
  // case-sensitive.
  if (info->authentication_type != kInstancePrincipal) return config;
  config.auth_type = kInstancePrincipal;
  // With no delegation token file the answer is plain instance_principal and no file is read.
  if (!info->Has(kConfigDelegationTokenFile)) return config;
  Result<std::string> token =
      user_.files->Read(user_.Expand(info->delegation_token_file_path), platform::kMaxCredentialFileBytes);
  // An unreadable or empty token file yields kUnknownAuthType as a success, not as an error.
  if (!token || token->empty()) {
    config.auth_type = kUnknownAuthType;
    return config;
  }
  config.auth_type = kInstancePrincipalDelegationToken;
  config.obo_token = std::move(*token);
  return config;
}

std::string FileConfigurationProvider::String() const {
  return gofmt::Sprintf("Configuration provided by file: %s", config_path_);
}

std::shared_ptr<ConfigurationProvider> ConfigurationProviderFromFile(std::string path, std::string private_key_password,
                                                                     files::UserEnvironment user) {
  return ConfigurationProviderFromFileWithProfile(std::move(path), std::string(kDefaultProfile),
                                                  std::move(private_key_password), std::move(user));
}

std::shared_ptr<ConfigurationProvider> ConfigurationProviderFromFileWithProfile(std::string path, std::string profile,
                                                                                std::string private_key_password,
                                                                                files::UserEnvironment user) {
  return std::make_shared<FileConfigurationProvider>(std::move(path), std::move(profile),
                                                     std::move(private_key_password), std::move(user));
}

}  // namespace senlo::common::configprovider
